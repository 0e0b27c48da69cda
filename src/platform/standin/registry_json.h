#pragma once
// The stand-in registry's form in the machine file, kept readable:
//   { "HKEY_LOCAL_MACHINE": {
//       "SOFTWARE\\Microsoft\\Cryptography": {
//         "values": { "MachineGuid": { "type": "REG_SZ", "data": "..." } } },
//       "SOFTWARE\\Locked": { "permissions": "read_only" } },
//     "HKEY_CURRENT_USER": {} }
// Keys appear by their full path; parents that hold nothing but subkeys are
// left out. Values show their data as text, a list of texts or a number when
// the bytes are exactly that type's usual form, otherwise as "hex", so every
// value survives a save and a load byte for byte.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/registry_tree.h"

namespace tarvelix::platform::standin {

core::Json registry_to_json(const RegistryTree& tree);

// The error names the key and value at fault.
std::expected<RegistryTree, std::string> registry_from_json(const core::Json& section);

// One value in that form: {"type": "REG_SZ", "data": "..."} or {"type": ..., "hex": "..."}.
core::Json registry_value_to_json(const RegistryValue& value);
std::expected<RegistryValue, std::string> registry_value_from_json(const core::Json& json);

}  // namespace tarvelix::platform::standin
