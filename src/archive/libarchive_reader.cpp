/*
 * Drives libarchive's 7z reader over a platform file, one entry at a time. libarchive pulls its
 * bytes through three callbacks that reach the file by way of the shared Source. next() opens the
 * archive on its first call and moves to the following entry; read() then serves that entry's
 * content, from libarchive or, for a link, from the target text next() kept. A file failure is
 * stored in the Source on its way through libarchive, so that failure() can tell it in its own
 * words.
 */
#include "archive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/archive_errors.h"

namespace tarvelix::archive {

// The file below libarchive and the one buffer in front of it.
struct LibarchiveReader::Source {
  static constexpr std::size_t kBufferSize = 256 * 1024;

  platform::FileReader& file;
  std::string path;
  std::vector<char> buffer;
  std::optional<std::string> io_failure;  // kept as told, not as libarchive's text

  // ARCHIVE_FATAL is negative, so the one return value serves as a failed byte count, position or
  // distance. The stored text is not cleared again: later failures of this reader tell it too.
  la_ssize_t failed(::archive* reader, platform::WindowsError error) {
    io_failure = io_error(error, quoted_path(path));
    // The text goes through "%s" because a path may itself hold percent signs.
    archive_set_error(reader, EIO, "%s", io_failure->c_str());
    return ARCHIVE_FATAL;
  }
};

namespace {

using Source = LibarchiveReader::Source;

// Lends libarchive the Source's buffer, valid until the next call refills it. A count of 0 tells
// libarchive that the file has ended.
la_ssize_t read_block(::archive* reader, void* data, const void** block) {
  auto& source = *static_cast<Source*>(data);
  const auto count = source.file.read(source.buffer);
  if (!count) return source.failed(reader, count.error());
  *block = source.buffer.data();
  return static_cast<la_ssize_t>(*count);
}

la_int64_t seek(::archive* reader, void* data, la_int64_t offset, int whence) {
  auto& source = *static_cast<Source*>(data);
  const auto from = whence == SEEK_SET   ? platform::SeekFrom::start
                    : whence == SEEK_CUR ? platform::SeekFrom::current
                                         : platform::SeekFrom::end;
  const auto position = source.file.seek(offset, from);
  if (!position) return source.failed(reader, position.error());
  // The answer is the new position in the file, not the distance moved.
  return static_cast<la_int64_t>(*position);
}

la_int64_t skip(::archive* reader, void* data, la_int64_t request) {
  auto& source = *static_cast<Source*>(data);
  if (const auto moved = source.file.seek(request, platform::SeekFrom::current); !moved) {
    return source.failed(reader, moved.error());
  }
  // Unlike seek, the answer is the distance moved.
  return request;
}

}  // namespace

// The Source lives on the heap because libarchive keeps its address as callback data.
LibarchiveReader::LibarchiveReader(platform::FileReader& file, std::string path)
    : source_(std::make_unique<Source>(
          Source{file, std::move(path), std::vector<char>(Source::kBufferSize), std::nullopt})),
      archive_(archive_read_new()) {
  archive_read_support_format_7zip(archive_);
}

// Runs before the members are destroyed, so the Source outlives the libarchive handle that points
// to it.
LibarchiveReader::~LibarchiveReader() { archive_read_free(archive_); }

std::string LibarchiveReader::failure() const {
  if (source_->io_failure) return *source_->io_failure;
  const char* text = archive_error_string(archive_);
  return reader_error(text != nullptr ? text : "the archive could not be read");
}

std::expected<std::optional<LibarchiveEntry>, std::string> LibarchiveReader::next() {
  // The view points into libarchive's entry, which the next header replaces, so it is dropped
  // first.
  link_content_.reset();
  if (!opened_) {
    // Set before the attempt, so a failed open is not tried again.
    opened_ = true;
    archive_read_set_read_callback(archive_, read_block);
    archive_read_set_seek_callback(archive_, seek);
    archive_read_set_skip_callback(archive_, skip);
    archive_read_set_callback_data(archive_, source_.get());
    if (archive_read_open1(archive_) != ARCHIVE_OK) return std::unexpected(failure());
  }
  archive_entry* entry = nullptr;
  // Content left unread is skipped by libarchive here, so callers may call next() without reading
  // an entry out.
  const int result = archive_read_next_header(archive_, &entry);
  if (result == ARCHIVE_EOF) return std::nullopt;
  // A warning tells of a name that does not convert to the locale's
  // charset; the names are the header's.
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return std::unexpected(failure());
  const auto type = archive_entry_filetype(entry);
  // libarchive keeps a link's stored content as its target, in the bytes stored.
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    link_content_ = std::string_view(target != nullptr ? target : "");
    return LibarchiveEntry{LibarchiveEntry::Kind::link, link_content_->size()};
  }
  const auto kind = type == AE_IFDIR ? LibarchiveEntry::Kind::folder : LibarchiveEntry::Kind::file;
  return LibarchiveEntry{kind, static_cast<std::uint64_t>(archive_entry_size(entry))};
}

std::expected<std::size_t, std::string> LibarchiveReader::read(std::span<char> buffer) {
  // Each call takes its bytes off the front of the view: a 10-byte target read with a 4-byte
  // buffer gives 4, 4, 2 and then 0, the same end mark as for other content.
  if (link_content_) {
    const std::size_t count = std::min(buffer.size(), link_content_->size());
    std::memcpy(buffer.data(), link_content_->data(), count);
    link_content_->remove_prefix(count);
    return count;
  }
  const la_ssize_t count = archive_read_data(archive_, buffer.data(), buffer.size());
  // libarchive's warning and retry codes are negative as well, so they fail the read too.
  if (count < 0) return std::unexpected(failure());
  return static_cast<std::size_t>(count);
}

}  // namespace tarvelix::archive
