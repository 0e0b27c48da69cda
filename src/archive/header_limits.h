#pragma once
// Checks a 7z archive's headers against the archive's length before
// libarchive reads them. libarchive sizes its tables by the counts a header
// tells, so a few forged bytes could claim millions of items and take
// gigabytes; here no count may claim more items than the header bytes after
// it could hold, and every packed stream must lie inside the archive. A
// packed header is decoded (copy, LZMA or LZMA2) and checked as well.

#include <expected>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarvelix::archive {

// Reads `file` from its start and leaves it there. Texts as the reader's:
// "7z error: ..." or "I/O error: ...", `path` naming the file.
std::expected<void, std::string> check_header_limits(platform::FileReader& file, std::string_view path);

}  // namespace tarvelix::archive
