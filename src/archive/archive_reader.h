#pragma once
// Reads a 7z archive with libarchive from a file read through one buffer of
// 256 KiB, entry by entry in archive order. Entry names are decoded from the
// archive's UTF-16 to UTF-8 whatever the process locale is. A symbolic link
// entry is read as a file whose content is what the entry stores (its
// target), as a Windows reader writes it. The headers' counts and sizes are
// checked against the archive's length before libarchive reads them.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_system.h"

struct archive;

namespace tarvelix::archive {

enum class EntryKind { file, folder };

struct ArchiveEntry {
  std::string name;  // UTF-8, as stored
  EntryKind kind = EntryKind::file;
  platform::FileTimes times;
};

// Texts name the failure's kind: a reader failure "7z error: ...", a failure
// of the file below "I/O error: ..." (see archive_errors.h).
class ArchiveReader {
 public:
  // `path` names the file in I/O failure texts.
  ArchiveReader(platform::FileReader& file, std::string path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next entry; nullopt after the last one. The first call reads the
  // archive's headers.
  std::expected<std::optional<ArchiveEntry>, std::string> next();
  // The current entry's content; 0 at its end, where its CRC is checked.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  struct Source;

 private:
  std::string failure() const;

  std::unique_ptr<Source> source_;
  ::archive* archive_ = nullptr;
  bool opened_ = false;
  // The stored content of the current link entry, served by read().
  std::optional<std::string> link_content_;
};

}  // namespace tarvelix::archive
