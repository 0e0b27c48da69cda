#pragma once
// What every export of the fake does first: count and log the call, block
// while the export is set to hang, and give the BOOL it is set to answer.

#include <string_view>

#include "usb/ung_sdk.h"

namespace fake_ung {

tarvelix::usb::sdk::Bool enter(std::string_view export_name);

}  // namespace fake_ung
