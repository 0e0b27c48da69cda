#pragma once
// The network adapter class key of this Linux machine: laid read-only over
// the stand-in registry and answered afresh from the adapter mapping on each
// access, so that it always shows the links there are now and never reaches
// the machine file.

#include <memory>
#include <vector>

#include "platform/linux/linux_adapters.h"
#include "platform/registry.h"
#include "platform/standin/registry_tree.h"

namespace tarvelix::platform {

std::shared_ptr<Registry> with_linux_network_class_key(std::shared_ptr<Registry> base, LinuxAdapterSource source);

// The class key with a subkey "0000", "0001", ... per adapter but loopback,
// in the adapters' order: NetCfgInstanceId the braced GUID, Characteristics
// 4 (physical) for an adapter with a device link, else 1 (virtual).
standin::RegistryTree network_class_tree(const std::vector<AdapterView>& adapters);

}  // namespace tarvelix::platform
