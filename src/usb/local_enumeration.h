#pragma once
// The SDK's enumeration of this machine's USB devices: opening it (its
// handle becomes `server_handle`), reading the hub tree into
// UngLocalDevice records, and closing it.

#include <expected>
#include <string>
#include <vector>

#include "usb/local_device.h"
#include "usb/ung_state.h"

namespace tarvelix::usb {

// The operations of ung_create_enum_usb, ung_remove_enum_usb and
// ung_list_usb_device, on the SDK runner; each holds the SDK lock for its
// whole run. A held enumeration is kept (true, no SDK call); without a
// library the answer is false. Removing always ends with no enumeration held, whatever the SDK
// answered. Listing walks from the enumeration handle as the root hub and
// fails whole on a missing export.
std::expected<bool, std::string> ung_create_server_enum(UngState& state);
std::expected<void, std::string> ung_remove_server_enum(UngState& state);
std::expected<std::vector<UngLocalDevice>, std::string> ung_list_server_devices(UngState& state);

}  // namespace tarvelix::usb
