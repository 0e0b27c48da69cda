#include "web_runtime/zip_stored_names.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/windows/os_error_text.h"
#include "web_runtime/file_io.h"

namespace tarvelix::web_runtime {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLongestComment = 0xFFFF;

// An end record field at its largest means "see the ZIP64 end record".
constexpr std::uint64_t kSee64Count = 0xFFFF;
constexpr std::uint64_t kSee64Offset = 0xFFFFFFFF;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class ArchiveReader {
 public:
  static std::expected<ArchiveReader, std::string> open(const std::filesystem::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return std::unexpected(platform::errno_error_text(errno));
    const long size = std::ftell(file.get());
    if (size < 0) return std::unexpected(platform::errno_error_text(errno));
    return ArchiveReader(std::move(file), static_cast<std::uint64_t>(size));
  }

  std::uint64_t size() const { return size_; }

  // Empty when the range lies beyond the end of the file.
  std::expected<std::optional<std::string>, std::string> read(std::uint64_t offset, std::uint64_t count) {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    std::string bytes(count, '\0');
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      return std::unexpected(platform::errno_error_text(errno));
    }
    return bytes;
  }

 private:
  ArchiveReader(File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  File file_;
  std::uint64_t size_;
};

using Names = std::optional<std::vector<std::string>>;

// The ZIP64 end record named by the locator just before the end record.
std::expected<std::optional<Directory>, std::string> zip64_directory(ArchiveReader& reader,
                                                                     std::uint64_t end_record_at) {
  if (end_record_at < kZip64LocatorBytes) return std::nullopt;
  auto locator = reader.read(end_record_at - kZip64LocatorBytes, kZip64LocatorBytes);
  if (!locator) return std::unexpected(std::move(locator.error()));
  if (!*locator || little_endian(**locator, 0, 4) != kZip64LocatorSignature) return std::nullopt;
  auto record = reader.read(little_endian(**locator, 8, 8), kZip64EndBytes);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record || little_endian(**record, 0, 4) != kZip64EndSignature) return std::nullopt;
  return Directory{.entries = little_endian(**record, 32, 8),
                   .offset = little_endian(**record, 48, 8),
                   .size = little_endian(**record, 40, 8)};
}

// The names of the directory, or nothing when its records do not hold.
std::expected<Names, std::string> directory_names(ArchiveReader& reader, const Directory& directory) {
  if (directory.entries > directory.size / kCentralBytes) return std::nullopt;
  auto bytes = reader.read(directory.offset, directory.size);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::nullopt;
  const std::string_view records = **bytes;
  std::vector<std::string> names;
  names.reserve(directory.entries);
  std::size_t at = 0;
  for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
    if (records.size() - at < kCentralBytes || little_endian(records, at, 4) != kCentralSignature) return std::nullopt;
    const std::size_t name_bytes = little_endian(records, at + 28, 2);
    const std::size_t record_bytes =
        kCentralBytes + name_bytes + little_endian(records, at + 30, 2) + little_endian(records, at + 32, 2);
    if (records.size() - at < record_bytes) return std::nullopt;
    names.emplace_back(records.substr(at + kCentralBytes, name_bytes));
    at += record_bytes;
  }
  return names;
}

}  // namespace

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::expected<std::vector<std::string>, std::string> read_stored_entry_names(const std::filesystem::path& archive) {
  auto reader = ArchiveReader::open(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  const std::uint64_t tail_at = reader->size() - std::min<std::uint64_t>(reader->size(), kEndBytes + kLongestComment);
  auto tail = reader->read(tail_at, reader->size() - tail_at);
  if (!tail) return std::unexpected(std::move(tail.error()));
  const std::string_view end = **tail;
  for (std::size_t at = end.size() < kEndBytes ? 0 : end.size() - kEndBytes + 1; at-- > 0;) {
    if (little_endian(end, at, 4) != kEndSignature) continue;
    Directory directory{.entries = little_endian(end, at + 10, 2),
                        .offset = little_endian(end, at + 16, 4),
                        .size = little_endian(end, at + 12, 4)};
    if (directory.entries == kSee64Count || directory.offset == kSee64Offset || directory.size == kSee64Offset) {
      auto zip64 = zip64_directory(*reader, tail_at + at);
      if (!zip64) return std::unexpected(std::move(zip64.error()));
      if (!*zip64) continue;
      directory = **zip64;
    }
    auto names = directory_names(*reader, directory);
    if (!names) return std::unexpected(std::move(names.error()));
    if (*names) return std::move(**names);
  }
  return std::unexpected(zip_error_text(ZIP_ER_INCONS));
}

}  // namespace tarvelix::web_runtime
