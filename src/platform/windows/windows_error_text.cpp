/*
 * Turns error codes into message text. The text functions ask system_message for the code, fall
 * back to a form that holds just the number, and add the number in the notation their callers
 * expect. For a Win32 code shown as an HRESULT, the conversion comes first, so the lookup uses the
 * converted code.
 */
#include "platform/windows/windows_error_text.h"

#include <cstdio>

#include "platform/windows/os_error_text.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {
namespace {

// FACILITY_WIN32 with the failure bit: the Win32 code is the low 16 bits.
constexpr std::uint32_t kWin32HresultMask = 0xFFFF0000;
constexpr std::uint32_t kWin32HresultBase = 0x80070000;

}  // namespace

std::uint32_t hresult_from_win32(std::uint32_t code) {
  if (code == 0 || code > 0x7FFFFFFF) return code;
  // Bits above the low 16 are lost: 5 and 0x10005 both give 0x80070005, so win32_code_of_hresult
  // returns 5 for either.
  return kWin32HresultBase | (code & ~kWin32HresultMask);
}

std::optional<std::uint32_t> win32_code_of_hresult(std::uint32_t hresult) {
  if ((hresult & kWin32HresultMask) != kWin32HresultBase) return std::nullopt;
  return hresult & ~kWin32HresultMask;
}

std::string hresult_hex(std::uint32_t hresult) {
  // The text needs 11 characters with its NUL.
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", hresult);
  return hex;
}

std::string os_error_text(std::uint32_t code) {
  const std::string number = std::to_string(code);
  const std::string message =
      system_message(code).value_or("OS Error " + number + " (FormatMessageW() returned error " +
                                    std::to_string(windows_errors::mr_mid_not_found.code) + ")");
  return with_os_error_number(message, code);
}

std::string os_error_text(const WindowsError& error) {
  // A detail takes the place of the system message, which is then not looked up.
  if (!error.detail) return os_error_text(error.code);
  return with_os_error_number(*error.detail, error.code);
}

std::optional<std::string> win32_error_text(std::uint32_t code, std::string_view function) {
  if (code == 0) return std::nullopt;
  const std::string number = std::to_string(code);
  const std::string message = system_message(code).value_or("OS Error " + number);
  return std::string(function) + " failed: " + with_os_error_number(message, code) + " (" + number + ")";
}

std::string hresult_text(std::int32_t hresult) {
  // Keeps the bit pattern: -2147024891 becomes 0x80070005.
  const auto code = static_cast<std::uint32_t>(hresult);
  auto message = system_message(code);
  if (!message) return hresult_hex(code);
  return *message + " (" + hresult_hex(code) + ")";
}

std::string win32_hresult_text(std::uint32_t code) {
  return hresult_text(static_cast<std::int32_t>(hresult_from_win32(code)));
}

std::string hresult_call_failed_text(std::uint32_t hresult) {
  return "HRESULT Call failed with: " + hresult_hex(hresult);
}

}  // namespace tarvelix::platform
