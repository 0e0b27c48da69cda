#pragma once
// The entry names of a ZIP archive byte for byte as its central directory
// stores them. libzip shows each NUL byte of a stored name as a space, so a
// name that holds one can only be seen here.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelix::web_runtime {

// libzip's text for one of its error codes, e.g. "Zip archive inconsistent".
std::string zip_error_text(int code);

// The names in the order of the central directory, found from the last end
// record that leads to a whole directory (ZIP64 end records followed).
// Fails with the system's text when the file cannot be read, with
// "Zip archive inconsistent" when no end record leads to a directory.
std::expected<std::vector<std::string>, std::string> read_stored_entry_names(const std::filesystem::path& archive);

}  // namespace tarvelix::web_runtime
