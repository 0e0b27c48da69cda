#pragma once
// An archive read whole by the reader, as the archive tests compare it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "archive/archive_reader.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

// An entry as a test compares it: content (or "<folder>") and the
// last-write time in whole seconds since 1970 (or none).
struct Read {
  std::string content;
  std::optional<std::int64_t> written;
  friend bool operator==(const Read&, const Read&) = default;
};
using Tree = std::map<std::string, Read>;

inline std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << "{" << read.content.size() << " bytes, " << (read.written ? std::to_string(*read.written) : "-") << "}";
}

inline std::int64_t seconds_of(platform::FileTime time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Every entry of the archive `name` on drive C: with content (folders as
// "<folder>"), or the first failure; `plan` (if given) is the reader's
// once its open() succeeded.
inline std::expected<Tree, std::string> read_archive(platform::FileSystem& file_system, const std::string& name,
                                                     std::optional<DecodingPlan>* plan = nullptr) {
  auto file = file_system.open_reader("C:\\" + name);
  if (!file) return std::unexpected("no file");
  ArchiveReader reader(**file, name);
  if (auto opened = reader.open(); !opened) return std::unexpected(opened.error());
  if (plan != nullptr) *plan = reader.plan();
  Tree tree;
  while (true) {
    auto entry = reader.next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return tree;
    std::optional<std::int64_t> written;
    if ((*entry)->times.last_write) written = seconds_of(*(*entry)->times.last_write);
    if ((*entry)->kind == EntryKind::folder) {
      tree[(*entry)->name] = {"<folder>", std::nullopt};
      continue;
    }
    std::string content;
    char buffer[7000];  // not a power of two: pieces end anywhere
    while (true) {
      const auto count = reader.read(buffer);
      if (!count) return std::unexpected(count.error());
      if (*count == 0) break;
      content.append(buffer, *count);
    }
    tree[(*entry)->name] = {content, written};
  }
}

}  // namespace tarvelix::archive
