/*
 * Presents the adapters as devices of the network class, mapping each view to one device without
 * keeping anything between calls. A machine with loopback alone gives an empty list, which is a
 * success.
 */
#include "platform/linux/linux_device_setup.h"

namespace tarvelix::platform {
namespace {

class LinuxDeviceSetup final : public DeviceSetup {
 public:
  explicit LinuxDeviceSetup(LinuxAdapterSource source) : source_(std::move(source)) {}

  std::expected<NetworkClassDeviceList, WindowsError> present_network_devices() const override {
    const auto adapters = read_adapters(source_);
    // The text of the netlink error is dropped here, and the caller gets the code alone.
    if (!adapters) return std::unexpected(windows_errors::gen_failure);
    NetworkClassDeviceList list;
    for (const auto& adapter : *adapters) {
      if (adapter.if_type != if_types::software_loopback) list.devices.push_back(network_class_device_of(adapter));
    }
    return list;
  }

 private:
  const LinuxAdapterSource source_;
};

// Keeps "no service" apart from a service with an empty name, so an adapter without a service name
// shows the value as absent.
std::optional<std::string> unless_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

}  // namespace

// The GUID is given as the driver key's value only; the device key's value is left absent.
NetworkClassDevice network_class_device_of(const AdapterView& adapter) {
  return {
      .instance_id = adapter.pnp_device_id,
      .service = unless_empty(adapter.service_name),
      .description = adapter.description,
      .driver_key_instance_id = RegistryValue::string("{" + adapter.guid + "}"),
      .device_key_instance_id = std::nullopt,
  };
}

std::shared_ptr<DeviceSetup> make_linux_device_setup(LinuxAdapterSource source) {
  return std::make_shared<LinuxDeviceSetup>(std::move(source));
}

}  // namespace tarvelix::platform
