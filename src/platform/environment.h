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
std::map<std::string, std::string> windows_folder_variables(std::string_view user_name, std::string_view computer_name);

// This process's environment, read live: its variables, the login name and
// the host name.
std::shared_ptr<Environment> make_process_environment();

// Sets a variable of this process's own environment, for the libraries that
// read it themselves (the web engine). Call it before the threads that read
// the environment start: the C library's environment has no lock.
void set_process_variable(std::string_view name, std::string_view value);

}  // namespace tarvelix::platform
