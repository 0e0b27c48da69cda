#pragma once
// What every Windows machine has on its system drive, for a new file
// system: the system folders, the temp folder and the hosts file.

#include <expected>
#include <string_view>

#include "platform/file_system.h"

namespace tarvelix::platform {

// What GetWindowsDirectoryW answers; the SystemRoot and windir variables name it too.
inline constexpr std::string_view windows_directory_path = "C:\\Windows";

// Where the installer puts the program; it is the folder the program starts in.
inline constexpr std::string_view program_folder_path = "C:\\Program Files\\Tarvelix Technician";

inline constexpr std::string_view hosts_file_path = "C:\\Windows\\System32\\drivers\\etc\\hosts";

inline constexpr std::string_view netsh_program_path = "C:\\Windows\\System32\\netsh.exe";

// The hosts file of a new Windows machine: comments only, CRLF line ends.
std::string_view default_hosts_file_text();

// Creates C:\ProgramData, C:\Program Files, C:\Windows\System32,
// C:\Windows\INF, `temp_folder` and the hosts file where they are missing;
// nothing present is changed.
std::expected<void, WindowsError> seed_windows_folders(FileSystem& files, std::string_view temp_folder);

}  // namespace tarvelix::platform
