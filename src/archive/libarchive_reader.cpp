#include "archive/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

  la_ssize_t failed(::archive* reader, platform::WindowsError error) {
    io_failure = io_error(error, quoted_path(path));
    archive_set_error(reader, EIO, "%s", io_failure->c_str());
    return ARCHIVE_FATAL;
  }
};

namespace {

using Source = LibarchiveReader::Source;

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
  return static_cast<la_int64_t>(*position);
}

la_int64_t skip(::archive* reader, void* data, la_int64_t request) {
  auto& source = *static_cast<Source*>(data);
  if (const auto moved = source.file.seek(request, platform::SeekFrom::current); !moved) {
    return source.failed(reader, moved.error());
  }
  return request;
}

// The nearest time the clock holds: 7z times reach the year 30828.
std::chrono::system_clock::time_point time_of(time_t seconds, long nanoseconds) {
  using Clock = std::chrono::system_clock;
  using std::chrono::duration_cast;
  const auto latest = duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch()).count() - 1;
  const auto earliest = duration_cast<std::chrono::seconds>(Clock::time_point::min().time_since_epoch()).count() + 1;
  const auto clamped = std::clamp<std::int64_t>(seconds, earliest, latest);
  return Clock::time_point(duration_cast<Clock::duration>(std::chrono::seconds(clamped)) +
                           duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

platform::FileTimes times_of(archive_entry* entry) {
  platform::FileTimes times;
  // The 7z creation time; libarchive gives it as the change time.
  if (archive_entry_birthtime_is_set(entry)) {
    times.created = time_of(archive_entry_birthtime(entry), archive_entry_birthtime_nsec(entry));
  } else if (archive_entry_ctime_is_set(entry)) {
    times.created = time_of(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry));
  }
  if (archive_entry_atime_is_set(entry)) {
    times.last_access = time_of(archive_entry_atime(entry), archive_entry_atime_nsec(entry));
  }
  if (archive_entry_mtime_is_set(entry)) {
    times.last_write = time_of(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
  }
  return times;
}

ArchiveEntry entry_of(const char* name, EntryKind kind, archive_entry* entry) {
  ArchiveEntry read;
  read.name = name;
  read.kind = kind;
  read.times = times_of(entry);
  return read;
}

// libarchive turns the archive's UTF-16 names into the charset of the
// thread's locale; a UTF-8 locale around its calls keeps every name, whatever
// locale the process runs with.
class Utf8Locale {
 public:
  Utf8Locale() : previous_(uselocale(utf8())) {}
  ~Utf8Locale() { uselocale(previous_); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  // Null where the system lacks it.
  static locale_t utf8() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
  }

 private:
  locale_t previous_;
};

}  // namespace

LibarchiveReader::LibarchiveReader(platform::FileReader& file, std::string path)
    : source_(std::make_unique<Source>(
          Source{file, std::move(path), std::vector<char>(Source::kBufferSize), std::nullopt})),
      archive_(archive_read_new()) {
  archive_read_support_format_7zip(archive_);
}

LibarchiveReader::~LibarchiveReader() { archive_read_free(archive_); }

std::string LibarchiveReader::failure() const {
  if (source_->io_failure) return *source_->io_failure;
  const char* text = archive_error_string(archive_);
  return reader_error(text != nullptr ? text : "the archive could not be read");
}

std::expected<std::optional<ArchiveEntry>, std::string> LibarchiveReader::next() {
  if (Utf8Locale::utf8() == nullptr) {
    return std::unexpected(reader_error("the locale C.UTF-8 for entry names is missing"));
  }
  const Utf8Locale utf8;
  link_content_.reset();
  if (!opened_) {
    opened_ = true;
    archive_read_set_read_callback(archive_, read_block);
    archive_read_set_seek_callback(archive_, seek);
    archive_read_set_skip_callback(archive_, skip);
    archive_read_set_callback_data(archive_, source_.get());
    if (archive_read_open1(archive_) != ARCHIVE_OK) return std::unexpected(failure());
  }
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(archive_, &entry);
  if (result == ARCHIVE_EOF) return std::nullopt;
  // A warning tells of a name that does not convert.
  if (result == ARCHIVE_WARN) return std::unexpected(reader_error("an entry name is not valid UTF-16"));
  if (result != ARCHIVE_OK) return std::unexpected(failure());
  if (archive_entry_is_encrypted(entry)) {
    return std::unexpected(reader_error("the archive is encrypted and needs a password"));
  }
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) return std::unexpected(reader_error("an entry name is not valid UTF-16"));
  if (archive_entry_filetype(entry) == AE_IFDIR) return entry_of(name, EntryKind::folder, entry);
  // libarchive keeps a link's stored content as its target, in the bytes stored.
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    link_content_ = std::string_view(target != nullptr ? target : "");
  }
  return entry_of(name, EntryKind::file, entry);
}

std::expected<std::size_t, std::string> LibarchiveReader::read(std::span<char> buffer) {
  if (link_content_) {
    const std::size_t count = std::min(buffer.size(), link_content_->size());
    std::memcpy(buffer.data(), link_content_->data(), count);
    link_content_->remove_prefix(count);
    return count;
  }
  const la_ssize_t count = archive_read_data(archive_, buffer.data(), buffer.size());
  if (count < 0) return std::unexpected(failure());
  return static_cast<std::size_t>(count);
}

}  // namespace tarvelix::archive
