#pragma once
// The host as it runs on this machine, for the tests against the links they
// make in their own namespace: the Linux-backed WMI classes, IP Helper,
// network-class devices, class key and TCP/IP interface keys, and network
// list.

#include "platform/linux/host_wmi.h"
#include "platform/linux/linux_device_setup.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/linux_network_connections.h"
#include "platform/linux/network_class_keys.h"
#include "platform/linux/tcpip_interfaces.h"
#include "platform/platform.h"
#include "support/host_harness.h"

namespace tarvelix::network {

inline const platform::LinuxAdapterSource kLinuxSource{.machine_id = "fedcba9876543210fedcba9876543210"};

inline test_support::HostOptions linux_backed() {
  test_support::HostOptions options;
  options.seed = [](platform::TestPlatform& platform) {
    platform.replace(platform::make_host_wmi(kLinuxSource));
    platform.replace(platform::make_linux_ip_helper(kLinuxSource));
    platform.replace(platform::make_linux_device_setup(kLinuxSource));
    platform.replace(platform::make_linux_network_connections(kLinuxSource));
    platform.wrap(&platform::Platform::registry,
                  platform::overlay_tcpip_interfaces(
                      platform::with_linux_network_class_key(platform.registry, kLinuxSource), kLinuxSource));
  };
  return options;
}

}  // namespace tarvelix::network
