#include "native_system/windows_failure.h"

#include "platform/windows/windows_error_text.h"

namespace tarvelix::native_system {
namespace {

constexpr std::uint32_t kWin32Mask = 0xFFFF0000;
constexpr std::uint32_t kWin32Facility = 0x80070000;

std::string without_trailing_space(std::string text) {
  while (!text.empty() && std::string_view(" \t\r\n\v\f").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

}  // namespace

WindowsFailure WindowsFailure::from_win32(platform::WindowsError error) {
  return {.hresult = platform::hresult_from_win32(error.code), .description = std::nullopt};
}

WindowsFailure WindowsFailure::from_hresult(std::int32_t hresult, std::optional<std::string> description) {
  return {.hresult = static_cast<std::uint32_t>(hresult), .description = std::move(description)};
}

std::int32_t windows_error_code(const WindowsFailure& failure) {
  if ((failure.hresult & kWin32Mask) == kWin32Facility) return static_cast<std::int32_t>(failure.hresult & 0xFFFF);
  return static_cast<std::int32_t>(failure.hresult);
}

std::string windows_error_text(const WindowsFailure& failure) {
  const auto hresult = static_cast<std::int32_t>(failure.hresult);
  if (!failure.description) return platform::hresult_text(hresult);
  auto message = without_trailing_space(*failure.description);
  if (message.empty()) return platform::hresult_text(hresult);
  return message + " (" + platform::hresult_hex(failure.hresult) + ")";
}

std::string windows_error_text(platform::WindowsError error) { return windows_error_text(WindowsFailure::from_win32(error)); }

NativeCommandOutput windows_failure_output(std::string_view context, const WindowsFailure& failure) {
  return NativeCommandOutput::failure(windows_error_code(failure),
                                      std::string(context) + ": " + windows_error_text(failure));
}

}  // namespace tarvelix::native_system
