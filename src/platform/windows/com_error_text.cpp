#include "platform/windows/com_error_text.h"

#include "core/unicode_space.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::platform {

std::string com_error_text(const ComError& error) {
  // Trimmed in place: a view of value_or's temporary would outlive it.
  const std::string whole = error.description.value_or("");
  const auto description = core::trim_unicode_end(whole);
  if (description.empty()) return hresult_text(error.hresult);
  return std::string(description) + " (" + hresult_hex(static_cast<std::uint32_t>(error.hresult)) + ")";
}

}  // namespace tarvelix::platform
