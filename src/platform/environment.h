#pragma once
// Environment variables as a Windows program sees them: names compared
// without regard to ASCII case, and the folder variables (ProgramData,
// SystemRoot, TEMP, LOCALAPPDATA, ...) holding Windows paths, which the file
// system maps into its sandbox. Every other name comes from the process.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // nullopt when no variable has that name. When several process variables
  // differ only in case, the one spelled exactly as asked wins, else the
  // one whose name sorts first by bytes ("HOME" before "Home" before "home").
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The folder the TEMP and TMP variables name: C:\Users\<user>\AppData\Local\Temp.
std::string windows_temp_folder(std::string_view user_name);

// The folder variables for `user_name` on the computer `computer_name`
// (COMPUTERNAME holds it upper-cased), by their Windows spelling.
std::map<std::string, std::string> windows_folder_variables(std::string_view user_name,
                                                            std::string_view computer_name);

// The login name, the host name and the process environment, read live.
std::shared_ptr<Environment> make_linux_environment();

// For tests: exactly the seeded variables (add windows_folder_variables()
// for a full Windows set), looked up as above.
std::shared_ptr<Environment> make_memory_environment(std::map<std::string, std::string> variables);

}  // namespace tarvelix::platform
