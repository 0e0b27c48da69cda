#include "platform/platform.h"

#include <system_error>

#include "platform/standin/registry_standin.h"
#include "platform/standin/wmi_standin.h"

namespace tarvelix::platform {

std::expected<Platform, std::string> make_test_platform(const std::filesystem::path& root) {
  const auto local_app_data = root / "local-app-data";
  const auto temp = root / "temp";
  for (const auto& folder : {local_app_data, temp}) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return std::unexpected("creating " + folder.string() + " failed: " + error.message());
    }
  }
  return Platform{
      .registry = std::make_shared<standin::RegistryStandin>(),
      .known_folders = make_fixed_known_folders(local_app_data, temp),
      .wmi = std::make_shared<standin::WmiStandin>(),
  };
}

}  // namespace tarvelix::platform
