#pragma once
// A failed Windows call as the administration commands report it: the
// HRESULT (a Win32 last-error code is carried as 0x8007xxxx), with the
// description a COM error object supplied, if any.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_system/command_output.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::native_system {

struct WindowsFailure {
  std::uint32_t hresult = 0;
  std::optional<std::string> description;  // the COM error object's own text

  static WindowsFailure from_win32(platform::WindowsError error);
  static WindowsFailure from_hresult(std::int32_t hresult, std::optional<std::string> description = std::nullopt);
};

// The Win32 code of a 0x8007xxxx HRESULT (1060, 5, ...), else the HRESULT as
// a signed number (0x80004005 gives -2147467259).
std::int32_t windows_error_code(const WindowsFailure& failure);

// "<message> (0xXXXXXXXX)", the message being the description or else the
// system's message, without trailing white space; only "0xXXXXXXXX" when
// there is no message.
std::string windows_error_text(const WindowsFailure& failure);
// The same text for a Win32 error code.
std::string windows_error_text(platform::WindowsError error);

// code = windows_error_code, stderr = context + ": " + windows_error_text.
NativeCommandOutput windows_failure_output(std::string_view context, const WindowsFailure& failure);

}  // namespace tarvelix::native_system
