#pragma once

#include <cstdint>

namespace tarvelix::logstore {

// Rows deleted by one retention pass.
struct RetentionReport {
  std::uint64_t processed_expired = 0;   // settled rows, by age
  std::uint64_t pending_expired = 0;     // pending rows, by age
  std::uint64_t processed_capacity = 0;  // settled rows, by size
  std::uint64_t pending_capacity = 0;    // pending rows, by size

  bool operator==(const RetentionReport&) const = default;
};

}  // namespace tarvelix::logstore
