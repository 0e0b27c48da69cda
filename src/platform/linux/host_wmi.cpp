/*
 * Assembles the host's WMI by pairing each class, all in the cimv2 namespace, with the row source
 * that answers for it, and adds one method to the network configuration class. The adapter source
 * is shared by both network adapter classes, so they describe the same interfaces.
 */
#include "platform/linux/host_wmi.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/linux/win32_ip4_route_table.h"
#include "platform/linux/win32_network_adapter.h"
#include "platform/linux/win32_operating_system.h"
#include "platform/linux/win32_pnp_entity.h"

namespace tarvelix::platform {
namespace {

std::string host_name() {
  // One byte is held back from gethostname, so the array still ends in a zero when a long name
  // fills the other 255.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
}

}  // namespace

std::shared_ptr<RowSourceWmi> make_host_wmi(const LinuxAdapterSource& adapters,
                                            std::shared_ptr<const standin::DeviceNodesStandin> devices) {
  auto wmi = std::make_shared<RowSourceWmi>();
  wmi->add_class(wmi_namespaces::cimv2, win32_operating_system_class(), linux_operating_system_rows());
  wmi->add_class(wmi_namespaces::cimv2, win32_network_adapter_class(), linux_network_adapter_rows(adapters));
  // The host name is read once, here, and handed over as finished text.
  wmi->add_class(wmi_namespaces::cimv2, win32_network_adapter_configuration_class(),
                 linux_network_adapter_configuration_rows(adapters, host_name()));
  wmi->add_method(wmi_namespaces::cimv2, "Win32_NetworkAdapterConfiguration", "SetDNSServerSearchOrder",
                  linux_set_dns_server_search_order());
  wmi->add_class(wmi_namespaces::cimv2, win32_ip4_route_table_class(), linux_ip4_route_rows());
  std::error_code error;
  // The error_code overload does not throw: a path that cannot be examined counts as no directory,
  // and the device tree answers instead. The choice is made once, while the classes are added.
  const std::filesystem::path usb_devices = "/sys/bus/usb/devices";
  wmi->add_class(wmi_namespaces::cimv2, win32_pnp_entity_class(),
                 std::filesystem::is_directory(usb_devices, error) ? usb_sysfs_pnp_entity_rows(usb_devices)
                                                                   : device_tree_pnp_entity_rows(std::move(devices)));
  return wmi;
}

}  // namespace tarvelix::platform
