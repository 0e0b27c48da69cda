#pragma once
// Buffers for the pieces that decoding threads hand over, kept once read
// for the next piece of their size: a buffer made for each small folder
// and freed on another thread makes each thread's heap grow and shrink a
// page at a time. Sizes are rounded up to a power of two from 4 KiB, so a
// kept buffer fits the many pieces of similar size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvelix::archive {

class PiecePool {
 public:
  static constexpr std::size_t kSmallest = 1 << 12;
  static constexpr std::size_t kLargest = 1 << 20;

  // What a piece of `size` bytes (at most kLargest) takes.
  static std::size_t capacity_for(std::size_t size);

  // A kept buffer of `capacity` bytes, or null when none is kept.
  std::unique_ptr<char[]> take(std::size_t capacity);
  void give_back(std::unique_ptr<char[]> bytes, std::size_t capacity);
  // Frees kept buffers, the largest first, until at most `bytes` are kept.
  void keep_at_most(std::uint64_t bytes);

 private:
  static std::size_t class_of(std::size_t capacity);

  static constexpr std::size_t kClasses = 9;  // 4 KiB to 1 MiB
  std::array<std::vector<std::unique_ptr<char[]>>, kClasses> kept_;
  std::uint64_t kept_bytes_ = 0;
};

}  // namespace tarvelix::archive
