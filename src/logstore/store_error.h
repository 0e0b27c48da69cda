#pragma once
// The error of store operations below the record API: a text, and SQLite's
// primary result code when SQLite reported it (the writer retries on busy).

#include <expected>
#include <string>

namespace tarvelix::logstore {

struct StoreError {
  int code = 0;  // SQLite primary result code; 0 for file-system and capacity errors
  std::string message;

  bool is_busy_or_locked() const;  // SQLITE_BUSY or SQLITE_LOCKED
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace tarvelix::logstore
