#pragma once
// The records of the remote (client) side: one device that a remote server
// offers, addressed by its `index` in the enumeration, and the state that
// the SDK reports for one such device.

#include <cstdint>
#include <string>

#include "core/json.h"

namespace tarvelix::usb {

struct UngRemoteDevice {
  std::int32_t index = 0;
  std::string name;
  std::string nickname;
  std::string net;
  bool state_query_ok = false;
  std::int32_t state = 0;
  std::string host;
  std::string shared_with;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t rev = 0;
};

struct UngRemoteDeviceState {
  bool local_query_ok = false;
  std::int32_t local_state = 0;
  std::string local_host;
  bool server_query_ok = false;  // false when not asked
  std::int32_t server_state = 0;
  std::string server_host;
};

// Keys in the records' order.
void to_json(core::Json& json, const UngRemoteDevice& device);
void to_json(core::Json& json, const UngRemoteDeviceState& state);

}  // namespace tarvelix::usb
