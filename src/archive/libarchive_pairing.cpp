/*
 * Tells whether the entry libarchive has just yielded is the one the header lists at the same
 * step. The header's entry is first turned into the kind and size libarchive should give it, then
 * compared with what was read, and a difference becomes a damage text naming both. Nothing is
 * remembered between calls, so the caller has to advance both sequences together.
 */
#include "archive/libarchive_pairing.h"

#include "archive/archive_errors.h"

namespace tarvelix::archive {
namespace {

using Kind = LibarchiveEntry::Kind;

// The high 16 bits of the attributes hold a Unix mode where this bit is set.
constexpr std::uint32_t kUnixMode = 0x8000;
// The file type bits of a Unix mode, in octal as S_IFMT, S_IFLNK and S_IFDIR are.
constexpr std::uint32_t kUnixType = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;
constexpr std::uint32_t kUnixFolder = 0040000;

// What libarchive should make of the header's entry.
LibarchiveEntry expected_of(const ArchiveHeader& header, const ArchiveEntry& entry) {
  if (entry.kind == EntryKind::folder) return {Kind::folder, 0};
  // Decided before the mode is looked at, so an empty file stays a file; it also guards the
  // dereference of `content` below.
  if (!entry.content) return {Kind::file, 0};
  return {read_as_link(entry) ? Kind::link : Kind::file, header.contents[*entry.content].size};
}

std::string described(const LibarchiveEntry& entry) {
  const std::string kind = entry.kind == Kind::folder ? "a folder" : entry.kind == Kind::link ? "a link" : "a file";
  // A folder's size is told only when it is not 0, as it is then what differs.
  if (entry.kind == Kind::folder && entry.size == 0) return kind;
  return kind + " of " + counted(entry.size, "bytes");
}

std::unexpected<std::string> damaged(const std::string& detail) {
  return std::unexpected(reader_error("the archive is damaged: " + detail));
}

}  // namespace

// For attributes 0xA1FF8000 the marker bit is set and the high half is 0xA1FF, octal 0120777,
// whose type bits 0120000 make a link. Absent attributes count as 0, which lacks the marker and
// gives a file.
Kind kind_read(std::optional<std::uint32_t> attributes) {
  const std::uint32_t mode = attributes.value_or(0);
  if ((mode & kUnixMode) == 0) return Kind::file;
  const std::uint32_t type = (mode >> 16) & kUnixType;
  return type == kUnixLink ? Kind::link : type == kUnixFolder ? Kind::folder : Kind::file;
}

bool read_as_link(const ArchiveEntry& entry) {
  return entry.kind == EntryKind::file && entry.content && kind_read(entry.attributes) == Kind::link;
}

std::expected<void, std::string> pair_entries(const ArchiveHeader& header, const ArchiveEntry* entry,
                                              const LibarchiveEntry* read) {
  // Both sequences ended together. The three null checks come first because the comparison
  // dereferences both pointers.
  if (entry == nullptr && read == nullptr) return {};
  if (entry == nullptr) return damaged("it reads as more entries than the header lists");
  if (read == nullptr) {
    return damaged("it reads as fewer entries than the header lists, none for " + quoted_path(entry->name));
  }
  const LibarchiveEntry expected = expected_of(header, *entry);
  if (read->kind == expected.kind && read->size == expected.size) return {};
  return damaged(quoted_path(entry->name) + " reads as " + described(*read) + " where the header has " +
                 described(expected));
}

}  // namespace tarvelix::archive
