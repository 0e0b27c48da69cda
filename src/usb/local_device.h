#pragma once
// One node of the local USB device tree as the page receives it. `ptr` is
// the SDK's device handle, handed back unchanged as `devPtr` to share or
// unshare the device.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace tarvelix::usb {

struct UngLocalDevice {
  std::int64_t ptr = 0;
  std::string name;
  std::string nickname;
  std::string net;  // empty for a hub
  std::int32_t status = -1;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t rev = 0;
  std::string serial;
  std::string device_class;
  std::vector<UngLocalDevice> children;  // a hub's devices, in the SDK's order
  bool shared = false;                   // false for a hub
  std::string shared_with;
};

// Keys in the record's order.
void to_json(core::Json& json, const UngLocalDevice& device);

}  // namespace tarvelix::usb
