#pragma once
// The state the SDK reports for one device of the remote enumeration: its
// own connection state and, on request, the sharing server's, each with a
// host text. Read-only: neither the host's nor the SDK's state changes.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/dynamic_library.h"
#include "usb/remote_device.h"
#include "usb/ung_state.h"

namespace tarvelix::usb {

struct ClientDeviceState {
  bool query_ok = false;
  std::int32_t state = 0;  // as the SDK wrote it, also when the call failed
  std::string host;        // empty unless the SDK wrote a text
};

// ClientGetStateRemoteDev for the device at `index`; shared with the listing.
std::expected<ClientDeviceState, std::string> read_client_device_state(const platform::DynamicLibrary& library,
                                                                       std::uint64_t remote, std::int32_t index);

// The operation of ung_get_remote_device_state, on the SDK runner: all
// defaults without a library; the server side is asked only when
// `include_server`. Writes its query observation.
std::expected<UngRemoteDeviceState, std::string> ung_query_client_device_state(UngState& state, std::int32_t index,
                                                                               bool include_server);

}  // namespace tarvelix::usb
