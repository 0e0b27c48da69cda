#include "network/com_error_text.h"

#include "core/unicode_space.h"
#include "platform/windows_error_text.h"

namespace tarvelix::network {

std::string com_error_text(const platform::ComError& error) {
  // Trimmed in place: a view of value_or's temporary would outlive it.
  const std::string whole = error.description.value_or("");
  const auto description = core::trim_unicode_end(whole);
  if (description.empty()) return platform::hresult_text(error.hresult);
  return std::string(description) + " (" + platform::hresult_hex(static_cast<std::uint32_t>(error.hresult)) + ")";
}

}  // namespace tarvelix::network
