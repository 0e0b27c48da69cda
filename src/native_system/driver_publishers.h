#pragma once
// Who published a driver: the CompanyName of a driver file's version
// information, the Provider of a driver package's INF file, and whether
// such a text names one of the publishers a clean-up may remove.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarvelix::native_system {

// The CompanyName of the file's first translation, as the version functions
// answer it. Reading the file's bytes fails with "read driver publisher
// failed: " + the Windows error text; a file without version information
// (not an image, or no version resource) with "cannot identify driver
// publisher: " + path.
std::expected<std::string, std::string> read_file_company_name(const platform::FileSystem& files,
                                                               std::string_view path);

// The Provider line of the INF's [Version] section, string tokens replaced.
std::expected<std::string, std::string> read_inf_provider(const platform::FileSystem& files, std::string_view path);

// Equal to one of the publishers once both are trimmed of white space and
// A-Z fold onto a-z.
bool publisher_matches(std::string_view text, const std::vector<std::string>& publishers);

}  // namespace tarvelix::native_system
