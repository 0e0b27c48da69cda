#include "archive/archive_errors.h"

#include "core/utf8.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::archive {

// File and entry names may be any bytes; the texts go into answers and
// records, which hold UTF-8 only.
std::string io_error(platform::WindowsError error, std::string_view context) {
  return "I/O error: " + platform::os_error_text(error.code) + ": " + core::to_valid_utf8(context);
}

std::string quoted_path(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string reader_error(std::string_view text) { return "7z error: " + core::to_valid_utf8(text); }

std::string counted(std::uint64_t count, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? plural.substr(0, plural.size() - 1) : plural);
}

}  // namespace tarvelix::archive
