#include "machine/archive_errors.h"

#include "platform/windows_error_text.h"

namespace tarvelix::machine {

std::string io_error(platform::WindowsError error, std::string_view context) {
  return "I/O error: " + platform::os_error_text(error.code) + ": " + std::string(context);
}

std::string quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string reader_error(std::string_view text) { return "7z error: " + std::string(text); }

std::string unsafe_entry_error(std::string_view why, std::string_view name) {
  return "unsafe entry: " + std::string(why) + ": " + quoted(name);
}

}  // namespace tarvelix::machine
