#pragma once
// Reads a 7z archive's headers into what the reader keeps (archive_header.h),
// plain or packed, with the limits that keep the memory held in proportion
// to the archive: no count may claim more items than the header bytes after
// it could hold, checked before anything is made for them; every packed
// stream lies inside the archive; a packed header unpacks to at most
// kPackedHeaderGrowth times the archive's length (or kPackedHeaderFloor),
// and its coder's dictionary to no more than that; the items the header
// declares (entries, folders, coders, streams) take at most
// kHeaderMemoryGrowth bytes of memory for each byte of the archive (or
// kHeaderMemoryFloor), and no more than the machine has, counted before
// they are made. CRCs of the start header and of the headers are checked.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "archive/archive_header.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

inline constexpr std::uint64_t kPackedHeaderGrowth = 64;
// The floor lets a small archive of many empty files (7z packs the header of
// 100,000 of them, 3.8 MB, into 18.6 KB) be read.
inline constexpr std::uint64_t kPackedHeaderFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kHeaderMemoryGrowth = 1024;
inline constexpr std::uint64_t kHeaderMemoryFloor = std::uint64_t{64} << 20;

// Reads `file` from its start. Texts as the reader's: "7z error: ..." or
// "I/O error: ...", `path` naming the file; "7z error: split archives are
// not read: ..." for the first volume of one (named .001).
std::expected<ArchiveHeader, std::string> read_header(platform::FileReader& file, std::string_view path);

}  // namespace tarvelix::archive
