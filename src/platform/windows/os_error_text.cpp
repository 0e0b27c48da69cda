/*
 * Both errno overloads end in with_os_error_number; the int one first wraps its value in a
 * std::error_code of the generic category, which supplies the sentence.
 */
#include "platform/windows/os_error_text.h"

namespace tarvelix::platform {

std::string with_os_error_number(std::string_view message, std::int64_t number) {
  return std::string(message) + " (os error " + std::to_string(number) + ")";
}

std::string errno_error_text(int error_number) {
  return errno_error_text(std::error_code(error_number, std::generic_category()));
}

std::string errno_error_text(const std::error_code& error) {
  return with_os_error_number(error.message(), error.value());
}

}  // namespace tarvelix::platform
