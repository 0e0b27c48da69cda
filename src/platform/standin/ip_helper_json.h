#pragma once
// The JSON form a test (or a machine file) seeds the stand-in IP Helper with:
//   { "adapters": [
//       { "adapterName": "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
//         "description": "Intel(R) Ethernet Connection", "friendlyName": "Ethernet 2",
//         "physicalAddress": "00:1A:2B:3C:4D:5E", "luid": 1688849860263936,
//         "ifIndex": 12, "ifType": 6, "operStatus": 1 } ],
//     "adaptersResult": 8,
//     "routes": [
//       { "destination": "0.0.0.0/0", "nextHop": "192.168.1.1",
//         "interfaceIndex": 12, "interfaceLuid": 1688849860263936, "metric": 25 } ],
//     "routesResult": 1168,
//     "unicastAddresses": [
//       { "address": "192.168.1.20/24", "interfaceIndex": 12, "interfaceLuid": 1688849860263936,
//         "prefixOrigin": 1, "suffixOrigin": 1, "validLifetime": 4294967295,
//         "preferredLifetime": 4294967295, "skipAsSource": false, "dadState": 4 } ],
//     "unicastResult": 8,
//     "createUnicastResult": 5, "deleteUnicastResult": 5,
//     "createRouteResult": 5, "deleteRouteResult": 5 }
// Every member may be left out. An adapter's "adapterName" null or absent is
// a null name; "physicalAddress" is hexadecimal pairs joined by ":" (empty
// or absent: none); "ifType" defaults to 6, "operStatus" to 1, the other
// numbers to 0 and the texts to "". A route's "nextHop" defaults to
// 0.0.0.0, "destinationFamily" to 2 (AF_INET); "destination" is required.
// A unicast address's "address" (the address and its on-link prefix length)
// is required; both origins default to 1 (manual), the lifetimes to
// 4294967295 (infinite), "dadState" to 4 (preferred), the rest to 0 and false.
// "adaptersResult", "routesResult" and "unicastResult" are codes every such
// list call fails with; the four others codes every call of that change
// function (CreateUnicastIpAddressEntry, DeleteUnicastIpAddressEntry,
// CreateIpForwardEntry2, DeleteIpForwardEntry2) fails with.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/ip_helper_tables.h"

namespace tarvelix::platform::standin {

// Null gives empty tables; the error names the entry at fault.
std::expected<IpHelperTables, std::string> ip_helper_from_json(const core::Json& seed);

}  // namespace tarvelix::platform::standin
