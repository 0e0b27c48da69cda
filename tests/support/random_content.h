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

}  // namespace tarvelix::test_support
