#pragma once
// The stand-in network adapter class as tests seed it:
//   { "devices": [
//       { "instanceId": "PCI\\VEN_8086&DEV_100E\\3&267A616A&0&18",
//         "service": "e1000", "description": "Intel(R) PRO/1000 MT Network Connection",
//         "driverKey": { "NetCfgInstanceId": { "type": "REG_SZ", "data": "{...}" } },
//         "deviceKey": {} },
//       { "present": false, ... } ],
//     "classListFailure": 5,
//     "enumerationFailure": { "index": 1, "code": 13 } }
// Devices in enumeration order; "present" defaults to true. An absent
// "instanceId", "service" or "description" is one SetupAPI cannot read; an
// absent "driverKey" or "deviceKey" is a key that cannot be opened, and a key
// without "NetCfgInstanceId" has no such value. Values have the registry
// stand-in's form (registry_json.h).

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/network_class_table.h"

namespace tarvelix::platform::standin {

// The error names the device and member at fault.
std::expected<NetworkClassTable, std::string> network_class_from_json(const core::Json& json);

}  // namespace tarvelix::platform::standin
