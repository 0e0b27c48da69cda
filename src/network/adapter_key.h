#pragma once
// The adapter key: the text that identifies an adapter in every per-adapter
// map and list of the network commands, upper-case 8-4-4-4-12 without braces.

#include <string>
#include <string_view>

namespace tarvelix::network {

// From a GUID text (an adapter name, a NetCfgInstanceId, a WMI GUID or
// SettingID, a GUID the page sent): every "{" at either end removed, then
// every "}" at either end, then a-z in upper case; nothing else changes, so
// a text that is no GUID stays recognisably itself.
std::string adapter_key_from_guid_text(std::string_view guid);

}  // namespace tarvelix::network
