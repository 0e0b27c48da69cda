#pragma once
// Content that compresses badly: `size` bytes from a generator seeded with `seed`.

#include <cstddef>
#include <random>
#include <string>

namespace tarvelix::test_support {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Random bytes, a quarter of them drawn from the lowest 64 values: about 7.9
// bits a byte, dense as compressed data is, but not as even as random data.
inline std::string leaning_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? random() % 64 : random() & 0xFF);
  return bytes;
}

}  // namespace tarvelix::test_support
