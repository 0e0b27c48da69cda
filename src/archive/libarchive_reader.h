#pragma once
// Reads, with libarchive, the content of the 7z archives whose coders the
// reader lacks (PPMd, BZip2, Deflate, BCJ2, ...), entry by entry in archive
// order, from the file read through one buffer of 256 KiB. Names, times and
// attributes are not taken from libarchive (it composes decomposed names and
// keeps no time before 1970): the reader has them from the header, and
// pairs each of libarchive's entries with the header's by its kind and size
// (libarchive_pairing.h). A symbolic link entry is read as a file whose
// content is what the entry stores (its target), served from libarchive's
// own copy, which keeps the stored bytes whatever the process locale.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

struct archive;

namespace tarvelix::archive {

// An entry as libarchive takes it: libarchive makes a folder or a link of
// an entry with content by the Unix mode in its attributes.
struct LibarchiveEntry {
  enum class Kind { file, folder, link };
  Kind kind = Kind::file;
  std::uint64_t size = 0;  // a link's: its target's
};

// Texts name the failure's kind: a reader failure "7z error: ...", a failure
// of the file below "I/O error: ..." (see archive_errors.h).
class LibarchiveReader {
 public:
  // `file` at its start; `path` names the file in I/O failure texts.
  LibarchiveReader(platform::FileReader& file, std::string path);
  ~LibarchiveReader();
  LibarchiveReader(const LibarchiveReader&) = delete;
  LibarchiveReader& operator=(const LibarchiveReader&) = delete;

  // The next entry; nullopt after the last one. The first call reads the
  // archive's headers.
  std::expected<std::optional<LibarchiveEntry>, std::string> next();
  // The current entry's content; 0 at its end, where its CRC is checked.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  struct Source;

 private:
  std::string failure() const;

  std::unique_ptr<Source> source_;
  ::archive* archive_ = nullptr;
  bool opened_ = false;
  // What is left of the current link entry's stored content.
  std::optional<std::string_view> link_content_;
};

}  // namespace tarvelix::archive
