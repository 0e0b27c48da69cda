#pragma once
// The adapter key: the text that identifies an adapter in every per-adapter
// list and map of the network code, whichever source named it (an adapter
// name, a NetCfgInstanceId, a WMI GUID or SettingID, a requested GUID).

#include <string>
#include <string_view>

namespace tarvelix::network {

// Every "{" at either end removed, then every "}" at either end, then the
// letters a to z upper-cased; other characters kept. For a well-formed GUID
// text, 8-4-4-4-12 upper-case hexadecimal digits without braces.
std::string adapter_key(std::string_view guid_text);

}  // namespace tarvelix::network
