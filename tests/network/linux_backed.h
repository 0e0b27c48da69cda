#pragma once
// The host as it runs on this machine, for the tests against the links they
// make in their own namespace: the Linux-backed WMI classes, IP Helper,
// network-class devices, class key and TCP/IP interface keys, and network
// list.

#include "platform/linux/linux_adapters.h"
#include "support/host_harness.h"

namespace tarvelix::network {

inline const platform::LinuxAdapterSource kLinuxSource{.machine_id = "fedcba9876543210fedcba9876543210"};

inline test_support::HostOptions linux_backed() {
  test_support::HostOptions options;
  options.real.network = kLinuxSource;
  return options;
}

}  // namespace tarvelix::network
