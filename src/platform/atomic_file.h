#pragma once
// Replaces a file's content so that readers see the old or the new text,
// never a part, also after a power loss: the text goes to a temporary file
// beside it, of a name of its own so that writers in other processes never
// share one, flushed to the disk, then a rename, flushed with its folder.
// The file is made for our user only (mode 0600).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelix::platform {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);
// The same for a text given in pieces, written one after another, so that a
// caller that keeps the text in parts need not put it together first.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::string_view> pieces);

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);
// The same into `text`, whose room is kept for the next read.
std::expected<void, std::string> read_text_file(const std::filesystem::path& path, std::string& text);

// Reads into each stretch's room as many bytes as it holds, from its
// offset; fails when the file cannot be read or ends before a stretch does.
struct FileStretch {
  std::uint64_t offset = 0;
  std::span<char> room;
};
std::expected<void, std::string> read_file_stretches(const std::filesystem::path& path,
                                                     std::span<const FileStretch> stretches);

// What tells a file's content from its earlier ones without reading it: an
// atomic replace makes a new file, an edit in place moves the times on.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Nothing when the file cannot be looked at.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

}  // namespace tarvelix::platform
