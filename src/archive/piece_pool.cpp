#include "archive/piece_pool.h"

#include <algorithm>
#include <bit>
#include <new>

namespace tarvelix::archive {

std::size_t PiecePool::capacity_for(std::size_t size) { return std::bit_ceil(std::max(size, kSmallest)); }

std::size_t PiecePool::class_of(std::size_t capacity) {
  return static_cast<std::size_t>(std::countr_zero(capacity) - std::countr_zero(kSmallest));
}

std::unique_ptr<char[]> PiecePool::take(std::size_t capacity) {
  auto& kept = kept_[class_of(capacity)];
  if (kept.empty()) return nullptr;
  auto bytes = std::move(kept.back());
  kept.pop_back();
  kept_bytes_ -= capacity;
  return bytes;
}

void PiecePool::give_back(std::unique_ptr<char[]> bytes, std::size_t capacity) {
  try {
    kept_[class_of(capacity)].push_back(std::move(bytes));
    kept_bytes_ += capacity;
  } catch (const std::bad_alloc&) {
    // Then freed: keeping it only saves work.
  }
}

void PiecePool::keep_at_most(std::uint64_t bytes) {
  for (std::size_t index = kClasses; index-- > 0 && kept_bytes_ > bytes;) {
    auto& kept = kept_[index];
    const std::size_t capacity = kSmallest << index;
    while (!kept.empty() && kept_bytes_ > bytes) {
      kept.pop_back();
      kept_bytes_ -= capacity;
    }
  }
}

}  // namespace tarvelix::archive
