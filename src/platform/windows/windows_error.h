#pragma once
// A Windows error code as the operating system reports it. Platform
// interfaces return these so that logic written against Windows' codes
// (not-found versus access denied, ...) behaves the same on every host.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelix::platform {

struct WindowsError {
  std::uint32_t code;
  // What a stand-in knows beyond the code (the machine file it keeps its
  // model in, and what is wrong with it); none where the code says all.
  std::optional<std::string> detail = std::nullopt;

  // The same failure whatever its detail.
  friend constexpr bool operator==(const WindowsError& a, const WindowsError& b) { return a.code == b.code; }
};

namespace windows_errors {
inline constexpr WindowsError success{0};
inline constexpr WindowsError file_not_found{2};
inline constexpr WindowsError path_not_found{3};
inline constexpr WindowsError access_denied{5};
inline constexpr WindowsError not_enough_memory{8};
inline constexpr WindowsError invalid_data{13};
inline constexpr WindowsError invalid_drive{15};
inline constexpr WindowsError not_same_device{17};
inline constexpr WindowsError write_protect{19};
inline constexpr WindowsError gen_failure{31};
inline constexpr WindowsError sharing_violation{32};
inline constexpr WindowsError lock_violation{33};
inline constexpr WindowsError bad_netpath{53};
inline constexpr WindowsError bad_net_name{67};
inline constexpr WindowsError invalid_parameter{87};
inline constexpr WindowsError broken_pipe{109};
inline constexpr WindowsError buffer_overflow{111};
inline constexpr WindowsError disk_full{112};
inline constexpr WindowsError sem_timeout{121};
inline constexpr WindowsError insufficient_buffer{122};
inline constexpr WindowsError invalid_name{123};
inline constexpr WindowsError wait_no_children{128};
inline constexpr WindowsError negative_seek{131};
inline constexpr WindowsError dir_not_empty{145};
inline constexpr WindowsError bad_pathname{161};
inline constexpr WindowsError already_exists{183};
inline constexpr WindowsError bad_exe_format{193};
inline constexpr WindowsError filename_too_long{206};
inline constexpr WindowsError no_data{232};
inline constexpr WindowsError directory{267};
// FormatMessageW's own failure for a code it has no text for.
inline constexpr WindowsError mr_mid_not_found{317};
inline constexpr WindowsError operation_aborted{995};
inline constexpr WindowsError registry_io_failed{1016};
inline constexpr WindowsError service_already_running{1056};
inline constexpr WindowsError service_disabled{1058};
inline constexpr WindowsError service_does_not_exist{1060};
inline constexpr WindowsError service_cannot_accept_ctrl{1061};
inline constexpr WindowsError service_not_active{1062};
inline constexpr WindowsError service_marked_for_delete{1072};
inline constexpr WindowsError service_exists{1073};
inline constexpr WindowsError duplicate_service_name{1078};
inline constexpr WindowsError io_device{1117};
inline constexpr WindowsError element_not_found{1168};
inline constexpr WindowsError timeout{1460};
inline constexpr WindowsError resource_data_not_found{1812};
inline constexpr WindowsError resource_type_not_found{1813};
inline constexpr WindowsError cant_access_file{1920};
inline constexpr WindowsError cant_resolve_filename{1921};
inline constexpr WindowsError object_already_exists{5010};
// SetupAPI's own codes for an INF file.
inline constexpr WindowsError inf_general_syntax{0xE0000003};
inline constexpr WindowsError inf_section_not_found{0xE0000101};
inline constexpr WindowsError inf_line_not_found{0xE0000102};
}  // namespace windows_errors

// A file, path, drive or network name that is not there (2, 3, 15, 53, 67):
// what callers that treat "missing" as an answer rather than a failure test.
constexpr bool is_not_found_error(const WindowsError& error) {
  using namespace windows_errors;
  return error == file_not_found || error == path_not_found || error == invalid_drive || error == bad_netpath ||
         error == bad_net_name;
}

}  // namespace tarvelix::platform
