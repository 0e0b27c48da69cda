#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/windows/variable_match.h"

extern char** environ;

namespace tarvelix::platform {
namespace {

// The login name of the real user; the numeric id when the user database
// has no entry (a container without /etc/passwd line for it).
std::string login_name() {
  const uid_t uid = ::getuid();
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

std::string computer_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "LOCALHOST";
  return name;
}

// The folder variables first, then the process environment.
class LinuxEnvironment final : public Environment {
 public:
  LinuxEnvironment() : folder_variables_(windows_folder_variables(login_name(), computer_name())) {}

  std::optional<std::string> get(std::string_view name) const override {
    VariableMatch folder(name);
    for (const auto& [variable, value] : folder_variables_) folder.consider(variable, value);
    if (folder.value()) return folder.value();
    // Read at each lookup, as Windows reads its block: a variable set after
    // start-up is seen.
    VariableMatch process(name);
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      process.consider(text.substr(0, equals), text.substr(equals + 1));
    }
    return process.value();
  }

 private:
  const std::map<std::string, std::string> folder_variables_;
};

}  // namespace

std::shared_ptr<Environment> make_process_environment() { return std::make_shared<LinuxEnvironment>(); }

void set_process_variable(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

}  // namespace tarvelix::platform
