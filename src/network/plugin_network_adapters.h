#pragma once
// The plugin's adapter list: one inventory row per adapter of the IP Helper
// adapter list, without the management query. The present devices of the
// network class add the device id, service and description, matched by
// NetCfgInstanceId; the connection-status map adds the status.

#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/adapter_addresses.h"
#include "network/network_adapter_info.h"
#include "network/network_profiles.h"
#include "platform/device_setup.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

// What the rows take of one network-class device; empty texts where
// SetupAPI could not read them.
struct NetworkClassDeviceTexts {
  std::string instance_id;
  std::string service;
  std::string description;

  friend bool operator==(const NetworkClassDeviceTexts&, const NetworkClassDeviceTexts&) = default;
};

// Adapter key of the device's NetCfgInstanceId -> its texts.
using NetworkDeviceMap = std::unordered_map<std::string, NetworkClassDeviceTexts>;

// Warns and answers what it read so far when the class list or its
// enumeration fails; writes the device-map observation after enumerating.
NetworkDeviceMap read_network_device_map(const platform::DeviceSetup& device_setup, telemetry::Telemetry& telemetry);

// One row per record, in record order.
std::vector<NetworkAdapterInfo> build_plugin_adapter_rows(std::vector<AdapterAddressRecord> records,
                                                          const NetworkDeviceMap& devices,
                                                          const ConnectionStatusMap& statuses);

// Blocking. Fails only with the adapter list's text.
std::expected<std::vector<NetworkAdapterInfo>, std::string> query_plugin_network_adapters(
    const platform::Platform& platform, telemetry::Telemetry& telemetry);

}  // namespace tarvelix::network
