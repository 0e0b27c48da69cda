#pragma once
// The trial of the folders libarchive decodes on some content only (BCJ
// over PPMd): libarchive reads the archive's entries as the reading will,
// up to the last entry of the plan's folders on trial, each paired with the
// header's and its content decoded into nothing, so that such a folder
// that does not decode is refused before anything is written.

#include <cstddef>
#include <expected>
#include <string>

#include "archive/archive_header.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

// `file` is left at no particular place. Texts: "7z error: unsupported coder
// <folder>: libarchive, which decodes it on some content only, does not
// decode this one (<libarchive's text>)" for a folder on trial; else what
// the reading would answer ("7z error: ..." or "I/O error: ...").
std::expected<void, std::string> try_libarchive_folders(platform::FileReader& file, const std::string& path,
                                                        const ArchiveHeader& header, std::size_t trial_folders);

}  // namespace tarvelix::archive
