#pragma once
// This machine's network interfaces and IPv4 routes, read afresh on each
// call over rtnetlink and /sys/class/net, and shown as Windows adapters by
// the mapping of adapter_view.h. Each call answers for the network
// namespace of the calling thread (and the one /sys was mounted in).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/adapter_view.h"
#include "platform/linux/rtnetlink.h"

namespace tarvelix::platform {

struct LinuxAdapterSource {
  std::string machine_id;  // the text of /etc/machine-id
  std::filesystem::path sys_class_net = "/sys/class/net";
};

// In the kernel's order (by interface index).
std::expected<std::vector<AdapterView>, std::string> read_adapters(const LinuxAdapterSource& source);

// Fills the /sys fields of `link` (wireless, device link) from `sys_class_net`.
void add_sysfs_facts(LinkFacts& link, const std::filesystem::path& sys_class_net);

}  // namespace tarvelix::platform
