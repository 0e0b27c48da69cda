#pragma once
// The 7z commands' extract side: a 7z archive unpacked into a folder at a
// Windows path.

#include <expected>
#include <string>

#include "platform/file_system.h"

namespace tarvelix::machine {

// Opens `src` (failing before `dest` is touched), reads the archive's
// headers, creates `dest` with its missing ancestors, then unpacks every
// entry in archive order: folders created, files replaced as a whole (a
// file whose content fails its CRC is not written) with the entry's times
// where they can be set; a link entry becomes a file holding what the entry
// stores, never a link. Refuses, ending the run, an entry whose name would
// lead outside `dest`; a link already inside `dest` is never followed. What
// was unpacked before a failure stays.
std::expected<void, std::string> extract_archive(platform::FileSystem& files, const std::string& src,
                                                 const std::string& dest);

// The command extract's answer: true once done.
std::expected<bool, std::string> extract(platform::FileSystem& files, const std::string& src, const std::string& dest);

}  // namespace tarvelix::machine
