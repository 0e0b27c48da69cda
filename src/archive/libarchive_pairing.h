#pragma once
// Pairs libarchive's entries with the header's, one to one in archive
// order. libarchive yields every entry the header lists, in the header's
// order: empty files, empty folders, anti items (as an empty file or
// folder) and links too. Where a step differs in kind or size, or one
// sequence ends before the other, the two readings disagree and the archive
// is refused, never read with one entry's content under another's name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "archive/archive_header.h"
#include "archive/libarchive_reader.h"

namespace tarvelix::archive {

// libarchive makes a link or a folder of an entry with content whose Unix
// mode says so (an empty file stays one, a folder stays one, whatever the
// mode): the kind it takes an entry with content as, given `attributes`.
LibarchiveEntry::Kind kind_read(std::optional<std::uint32_t> attributes);
// The entry has content that libarchive takes as a link by its own
// attributes.
bool read_as_link(const ArchiveEntry& entry);

// Nothing when `read` is the header's `entry` as libarchive takes it, else
// "7z error: the archive is damaged: ...". A null `entry` stands past the
// header's last entry, a null `read` past libarchive's.
std::expected<void, std::string> pair_entries(const ArchiveHeader& header, const ArchiveEntry* entry,
                                              const LibarchiveEntry* read);

}  // namespace tarvelix::archive
