#pragma once
// A failed Windows call as the layers above report it: its HRESULT (a Win32
// last-error code travels as 0x8007xxxx), with the description that a COM
// call left in the thread's error information, if any.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

struct ComError {
  std::int32_t hresult = 0;
  std::optional<std::string> description;

  // A detail the error carries is its description.
  static ComError from_win32(const WindowsError& error);

  friend bool operator==(const ComError&, const ComError&) = default;
};

// The HRESULTs of common COM failures.
namespace com_results {
inline constexpr std::int32_t not_found = static_cast<std::int32_t>(0x80070490);         // ERROR_NOT_FOUND
inline constexpr std::int32_t already_exists = static_cast<std::int32_t>(0x800700B7);    // ERROR_ALREADY_EXISTS
inline constexpr std::int32_t invalid_argument = static_cast<std::int32_t>(0x80070057);  // E_INVALIDARG
inline constexpr std::int32_t unspecified = static_cast<std::int32_t>(0x80004005);       // E_FAIL
}  // namespace com_results

// The Win32 code of a 0x8007xxxx HRESULT (1060, 5, ...), else the HRESULT
// itself (0x80004005 gives -2147467259).
std::int32_t com_error_code(const ComError& error);

// The description (when not blank), else the system's message for the
// HRESULT, trailing white space removed, then " (0xXXXXXXXX)"; the
// hexadecimal form alone when there is neither.
std::string com_error_text(const ComError& error);

}  // namespace tarvelix::platform
