/*
 * Builds the environment variables that describe a Windows user's folders from a user name and a
 * computer name. The paths are put together as text, without looking at the host's folders or
 * variables.
 */
#include <algorithm>

#include "platform/environment.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {
namespace {

std::string user_profile(std::string_view user_name) { return "C:\\Users\\" + std::string(user_name); }

}  // namespace

std::string windows_temp_folder(std::string_view user_name) {
  return user_profile(user_name) + "\\AppData\\Local\\Temp";
}

std::map<std::string, std::string> windows_folder_variables(std::string_view user_name,
                                                            std::string_view computer_name) {
  std::string computer(computer_name);
  // Changes the letters a to z alone, whatever the locale: "pc-01" becomes "PC-01", and bytes of
  // other characters stay as they are.
  std::transform(computer.begin(), computer.end(), computer.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  const std::string profile = user_profile(user_name);
  const std::string temp = windows_temp_folder(user_name);
  // The map compares keys with regard to case, so a direct lookup has to use these spellings,
  // "windir" and "SystemRoot" included.
  return {
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"COMPUTERNAME", std::move(computer)},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"SystemDrive", "C:"},
      {"SystemRoot", std::string(windows_directory_path)},
      {"TEMP", temp},
      {"TMP", temp},
      {"USERNAME", std::string(user_name)},
      {"USERPROFILE", profile},
      {"windir", std::string(windows_directory_path)},
  };
}

}  // namespace tarvelix::platform
