#include "machine/archive_errors.h"

#include <utility>

#include "core/utf8.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::machine {

// File and entry names may be any bytes; the texts go into answers and
// records, which hold UTF-8 only.
std::string io_error(platform::WindowsError error, std::string_view context) {
  return "I/O error: " + platform::os_error_text(error.code) + ": " + core::to_valid_utf8(context);
}

std::string quoted_path(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string reader_error(std::string_view text) { return "7z error: " + core::to_valid_utf8(text); }

std::string unsafe_entry_error(std::string_view why, std::string_view name) {
  return "unsafe entry: " + std::string(why) + ": " + core::to_valid_utf8(quoted_path(name));
}

std::expected<bool, std::string> answered_true(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return true;
}

}  // namespace tarvelix::machine
