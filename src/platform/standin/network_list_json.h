#pragma once
// The stand-in networks and connections as tests seed them:
//   { "networks": [
//       { "id": "{5F1A...}", "name": "Network", "connectivity": 64,
//         "connections": [ { "adapterId": "{9D3C...}", "connectivity": 64 } ] } ],
//     "connections": [ { "guid": "{9D3C...}", "status": 2, "name": "Ethernet" },
//                      null, { "hresult": 2147500037 } ],
//     "networksFailure": { "call": "createInstance", "hresult": 2147746132 },
//     "connectionsFailure": { "call": "enumerate", "hresult": 2147942405,
//                             "description": "..." },
//     "callFailures": { "setProxyBlanket": { "hresult": 2147942405 },
//                       "rename": ..., "disconnect": ..., "connect": ... } }
// GUIDs in 8-4-4-4-12 form, braces optional. Any member of a network or
// network connection may be a failure in place of its value: an object with
// "hresult" (the HRESULT's 32 bits as an unsigned number) and optionally
// "description" (the error information's text). Absent members are the
// zero GUID, the empty name, connectivity 0 and no connections. A
// connection is its properties block (a missing "name" is the empty one),
// null for a null block, or a failure of GetProperties. "callFailures" names
// the connection calls that fail, and how.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/network_list.h"

namespace tarvelix::platform::standin {

// The error names the network or connection and the member at fault.
std::expected<NetworkList, std::string> network_list_from_json(const core::Json& json);

}  // namespace tarvelix::platform::standin
