#include "platform/default_machine_file.h"
#include "platform/linux/host_registry.h"
#include "platform/linux/host_wmi.h"
#include "platform/platform.h"

namespace tarvelix::platform {

std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings) {
  auto known_folders = make_linux_known_folders();
  const auto local_app_data = known_folders->local_app_data();
  if (!local_app_data) return std::unexpected(local_app_data.error());
  auto registry = open_host_registry({
      .machine_file = *local_app_data / settings.app_identifier / "machine.json",
      .default_machine_file = default_machine_file_text(),
      .machine_id_file = settings.machine_id_file,
  });
  if (!registry) return std::unexpected(registry.error());
  return Platform{
      .registry = *std::move(registry),
      .known_folders = std::move(known_folders),
      .wmi = make_host_wmi(),
  };
}

}  // namespace tarvelix::platform
