#pragma once
// A Windows error code as the operating system reports it. Platform
// interfaces return these so that logic written against Windows' codes
// (not-found versus access denied, ...) behaves the same on every host.

#include <cstdint>

namespace tarvelix::platform {

struct WindowsError {
  std::uint32_t code;

  friend bool operator==(WindowsError, WindowsError) = default;
};

namespace windows_errors {
inline constexpr WindowsError file_not_found{2};
inline constexpr WindowsError path_not_found{3};
inline constexpr WindowsError access_denied{5};
inline constexpr WindowsError not_enough_memory{8};
inline constexpr WindowsError gen_failure{31};
inline constexpr WindowsError invalid_parameter{87};
inline constexpr WindowsError bad_pathname{161};
inline constexpr WindowsError bad_exe_format{193};
inline constexpr WindowsError filename_too_long{206};
inline constexpr WindowsError registry_io_failed{1016};
inline constexpr WindowsError timeout{1460};
inline constexpr WindowsError cant_resolve_filename{1921};
}  // namespace windows_errors

}  // namespace tarvelix::platform
