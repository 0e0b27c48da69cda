#pragma once
// Offering one local device to other machines through the SDK's server
// side, and taking the offer back. The device is the `ptr` of a listed
// UngLocalDevice, passed to the SDK unchanged: the host does not check it
// against the enumeration it holds. Whether a device is shared lives in the
// SDK alone; the next listing shows it.

#include <cstdint>
#include <expected>
#include <string>

#include "usb/ung_state.h"

namespace tarvelix::usb {

// The operations of ung_server_share_usb and ung_server_unshare_usb, on the
// SDK runner: the SDK's answer, false without a library.
std::expected<bool, std::string> ung_share_server_device(UngState& state, std::int64_t dev_ptr);
std::expected<bool, std::string> ung_unshare_server_device(UngState& state, std::int64_t dev_ptr);

}  // namespace tarvelix::usb
