#pragma once
// Discovering the USB devices a remote server offers: opening the SDK's
// enumeration against the page's address (its handle becomes
// `remote_handle`), listing its devices by index, and closing it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "usb/remote_device.h"
#include "usb/ung_state.h"

namespace tarvelix::usb {

// The operations of ung_create_remote_enum_usb, ung_remove_remote_enum_usb
// and ung_list_remote_device, on the SDK runner; each holds the SDK lock for
// its whole run. Creating replaces a held handle without removing it;
// removing always ends with no handle held unless the export is missing. Listing walks the indexes until
// the SDK has no device at one, and fails whole on a missing export.
std::expected<bool, std::string> ung_create_client_enum(UngState& state, std::string_view remote_ip,
                                                        std::uint32_t timeout_ms);
std::expected<void, std::string> ung_remove_client_enum(UngState& state);
std::expected<std::vector<UngRemoteDevice>, std::string> ung_list_client_devices(UngState& state);

}  // namespace tarvelix::usb
