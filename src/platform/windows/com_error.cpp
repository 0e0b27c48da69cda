#include "platform/windows/com_error.h"

#include "core/unicode_space.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::platform {

ComError ComError::from_win32(const WindowsError& error) {
  return {.hresult = static_cast<std::int32_t>(hresult_from_win32(error.code)), .description = error.detail};
}

std::int32_t com_error_code(const ComError& error) {
  const auto code = win32_code_of_hresult(static_cast<std::uint32_t>(error.hresult));
  return code ? static_cast<std::int32_t>(*code) : error.hresult;
}

std::string com_error_text(const ComError& error) {
  // Trimmed in place: a view of value_or's temporary would outlive it.
  const std::string whole = error.description.value_or("");
  const auto description = core::trim_unicode_end(whole);
  if (description.empty()) return hresult_text(error.hresult);
  return std::string(description) + " (" + hresult_hex(static_cast<std::uint32_t>(error.hresult)) + ")";
}

}  // namespace tarvelix::platform
