#pragma once
// Attaching a device of the remote enumeration to this machine: add,
// connect (reconnecting automatically, empty password), disconnect and
// remove, each one SDK call on the device's `index`. The index and the held
// remote handle go to the SDK unchecked; whether a device is added or
// connected lives in the SDK alone.

#include <cstdint>
#include <expected>
#include <string>

#include "usb/ung_state.h"

namespace tarvelix::usb {

// The operations of ung_add_share_device, ung_connect_share_device,
// ung_disconnect_share_device and ung_remove_share_device, on the SDK
// runner: the SDK's answer, false without a library.
std::expected<bool, std::string> ung_add_client_device(UngState& state, std::int32_t index);
std::expected<bool, std::string> ung_start_client_device(UngState& state, std::int32_t index);
std::expected<bool, std::string> ung_stop_client_device(UngState& state, std::int32_t index);
std::expected<bool, std::string> ung_remove_client_device(UngState& state, std::int32_t index);

}  // namespace tarvelix::usb
