#pragma once
// Writes a 7z archive in place: entries in the order they are added, each
// non-empty file's content coded on its own with LZMA2 (one folder and one
// packed stream per file, never a solid block) and its CRC-32 kept; empty
// files and folders as empty streams. The signature header is written as a
// placeholder first and filled in once the headers follow the packed data.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "machine/sevenzip/lzma2_coder.h"
#include "platform/file_system.h"

namespace tarvelix::machine::sevenzip {

class ArchiveWriter {
 public:
  explicit ArchiveWriter(platform::InPlaceWriter& out) : out_(out) {}

  std::expected<void, platform::WindowsError> begin();
  // `name` is UTF-8 with "/" between its parts.
  void add_folder(std::string_view name, const platform::FileTimes& times);
  // Reads `content` to its end; a read, coder or write failure.
  std::expected<void, platform::WindowsError> add_file(std::string_view name, const platform::FileTimes& times,
                                                       platform::FileReader& content, std::uint64_t size_hint);
  // Writes the headers and the signature header.
  std::expected<void, platform::WindowsError> finish();

 private:
  struct Entry {
    std::u16string name;
    bool has_stream = false;
    bool folder = false;
    platform::FileTimes times;
  };

  std::string headers() const;
  std::expected<void, platform::WindowsError> write(std::string_view bytes);

  platform::InPlaceWriter& out_;
  Lzma2Coder coder_;
  std::vector<Entry> entries_;
  std::vector<CodedStream> streams_;
  std::uint64_t packed_total_ = 0;
};

}  // namespace tarvelix::machine::sevenzip
