#pragma once
// The stand-in device tree's form in the machine file, by instance id:
//   { "USB\\VID_0B95&PID_772B\\000001":
//       { "present": true, "status": 25174026, "problem": 0 },
//     "USB\\VID_0B95&PID_772B\\000002":
//       { "present": false, "statusResult": 13,
//         "name": "ASIX AX88772B", "manufacturer": "ASIX", "classGuid": "{4d36e972-...}",
//         "hardwareIds": ["USB\\VID_0B95&PID_772B&REV_0001", "USB\\VID_0B95&PID_772B"] } }
// "present" defaults to true, "status" and "problem" to 0; "statusResult",
// when given, is what reading the status answers (see DeviceEntry); the
// texts and "hardwareIds" are absent when unset.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/device_table.h"

namespace tarvelix::platform::standin {

core::Json devices_to_json(const DeviceTable& table);

// Null gives the empty table; the error names the device at fault.
std::expected<DeviceTable, std::string> devices_from_json(const core::Json& section);

}  // namespace tarvelix::platform::standin
