// Pairing libarchive's entries with the header's: the kinds libarchive
// gives (an empty entry by the header's bits, one with content by its Unix
// mode), and the damaged-archive texts where the two readings part.

#include "archive/libarchive_pairing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelix::archive {
namespace {

using Kind = LibarchiveEntry::Kind;

// The upper 16 bits hold the Unix mode and the lower 16 the Windows attributes: 0x81A4 is octal
// 100644, a regular file, and 0x8020 is the archive bit 0x20 plus 0x8000, which marks the mode as
// present.
constexpr std::uint32_t kFileMode = 0x81A48020;  // -rw-r--r--, archive
// 0xA1FF is octal 120777, so the type bits say symbolic link.
constexpr std::uint32_t kLinkMode = 0xA1FF8020;  // lrwxrwxrwx, archive

TEST(LibarchivePairingTest, EntriesPairByKindAndSizeOrTheArchiveIsDamaged) {
  ArchiveHeader header;
  // The one content is 6 bytes long, the size that entries with content are compared by.
  header.contents = {{0, 0, 6, std::nullopt}};
  const auto entry = [](EntryKind kind, std::optional<std::uint32_t> attributes, bool content) {
    ArchiveEntry made;
    made.name = "a.txt";
    made.kind = kind;
    made.attributes = attributes;
    // Content 0 picks the header's one content; left unset, the entry is empty and its size counts
    // as 0.
    if (content) made.content = 0;
    return made;
  };
  struct Case {
    // No value on either side means that side has run out of entries; both run out together in a
    // sound archive.
    std::optional<ArchiveEntry> ours;
    std::optional<LibarchiveEntry> read;
    std::string error;  // empty: paired
  };
  const std::string damaged = "7z error: the archive is damaged: ";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ""},
      {entry(EntryKind::file, kFileMode, true), LibarchiveEntry{Kind::file, 6}, ""},
      {entry(EntryKind::file, std::nullopt, true), LibarchiveEntry{Kind::file, 6}, ""},
      {entry(EntryKind::file, kLinkMode, true), LibarchiveEntry{Kind::link, 6}, ""},
      // An empty entry is a file whatever its mode says.
      {entry(EntryKind::file, kLinkMode, false), LibarchiveEntry{Kind::file, 0}, ""},
      {entry(EntryKind::folder, kFileMode, false), LibarchiveEntry{Kind::folder, 0}, ""},
      {entry(EntryKind::file, kLinkMode, true), LibarchiveEntry{Kind::file, 6},
       damaged + "\"a.txt\" reads as a file of 6 bytes where the header has a link of 6 bytes"},
      {entry(EntryKind::file, kFileMode, true), LibarchiveEntry{Kind::file, 1},
       damaged + "\"a.txt\" reads as a file of 1 byte where the header has a file of 6 bytes"},
      {entry(EntryKind::folder, std::nullopt, false), LibarchiveEntry{Kind::file, 0},
       damaged + "\"a.txt\" reads as a file of 0 bytes where the header has a folder"},
      {entry(EntryKind::file, kFileMode, true), std::nullopt,
       damaged + "it reads as fewer entries than the header lists, none for \"a.txt\""},
      {std::nullopt, LibarchiveEntry{Kind::file, 6}, damaged + "it reads as more entries than the header lists"},
  };
  int index = 0;
  for (const auto& [ours, read, error] : cases) {
    // The cases have no names, so a failure is found by its place, counted from 0: case 6 is the
    // first damaged one.
    SCOPED_TRACE("case " + std::to_string(index++));
    // An absent entry is passed as a null pointer.
    const auto paired = pair_entries(header, ours ? &*ours : nullptr, read ? &*read : nullptr);
    if (error.empty()) {
      // The message is evaluated only when the check fails, so the error is not read from a paired
      // result.
      EXPECT_TRUE(paired) << paired.error();
    } else {
      // This ends the whole test if the pair was accepted, since the next line needs an error to
      // read.
      ASSERT_FALSE(paired);
      EXPECT_EQ(paired.error(), error);
    }
  }
}

}  // namespace
}  // namespace tarvelix::archive
