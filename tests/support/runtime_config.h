#pragma once
// The runtime configuration of tests: its base address is a closed port on
// the loopback interface unless a test points it at a fake server, so
// nothing the host sends leaves the machine.

#include <string>

#include "core/runtime_config.h"

namespace tarvelix::test_support {

inline core::RuntimeConfig test_config(const std::string& base_url = "http://127.0.0.1:1") {
  core::RuntimeConfig config;
  config.clientMode = "business";
  config.region = "oversea";
  config.baseApiUrl = base_url;
  config.brandName = "Tarvelix Technician";
  return config;
}

}  // namespace tarvelix::test_support
