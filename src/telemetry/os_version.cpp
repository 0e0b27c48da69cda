#include "telemetry/os_version.h"

#include <sys/utsname.h>

#include <fstream>

#include "telemetry/registry_text.h"

namespace tarvelix::telemetry {
namespace {

// A value of os-release: the text after "KEY=", without its quotes.
std::string os_release_value(const std::filesystem::path& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix)) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::string os_version_from_registry(const platform::Registry& registry) {
  const platform::RegistryKey key{platform::RegistryHive::local_machine,
                                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"};
  if (!registry.open_key(key, platform::RegistryAccess::read)) return "Windows (version unavailable)";
  const std::string product = read_registry_text(registry, key, "ProductName").value_or("Windows");
  const std::string build = read_registry_text(registry, key, "CurrentBuildNumber").value_or("");
  const std::uint32_t update = read_registry_dword(registry, key, "UBR").value_or(0);
  return product + " build " + build + "." + std::to_string(update);
}

std::string linux_os_version(const std::filesystem::path& os_release) {
  std::string name = os_release_value(os_release, "PRETTY_NAME");
  if (name.empty()) name = "Linux";
  utsname system{};
  const std::string release = ::uname(&system) == 0 ? system.release : "";
  return name + " build " + release;
}

std::string current_os_version([[maybe_unused]] const platform::Registry& registry) {
#ifdef _WIN32
  return os_version_from_registry(registry);
#else
  return linux_os_version();
#endif
}

}  // namespace tarvelix::telemetry
