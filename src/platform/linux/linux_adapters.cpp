#include "platform/linux/linux_adapters.h"

#include <system_error>

namespace tarvelix::platform {
namespace {

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The last part of a symbolic link's target ("../../bus/pci" -> "pci"), or "".
std::string link_target_name(const std::filesystem::path& link) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(link, error);
  return error ? std::string() : target.filename().string();
}

}  // namespace

void add_sysfs_facts(LinkFacts& link, const std::filesystem::path& sys_class_net) {
  // A kernel name never holds "/" or is "." or "..", so it stays one part of the path.
  const auto folder = sys_class_net / link.name;
  link.wireless = path_exists(folder / "wireless") || path_exists(folder / "phy80211");
  const auto device = folder / "device";
  link.device_name = link_target_name(device);
  if (link.device_name.empty()) return;
  link.device_bus = link_target_name(device / "subsystem");
  link.driver = link_target_name(device / "driver");
}

std::expected<std::vector<AdapterView>, std::string> read_adapters(const LinuxAdapterSource& source) {
  auto links = dump_links();
  if (!links) return std::unexpected(links.error());
  std::vector<AdapterView> adapters;
  adapters.reserve(links->size());
  for (auto& link : *links) {
    add_sysfs_facts(link, source.sys_class_net);
    adapters.push_back(view_adapter(link, source.machine_id));
  }
  return adapters;
}

}  // namespace tarvelix::platform
