#pragma once
// The computer's names derived from the Windows machine GUID: machineId (the
// same for every caller) and clientId (also keyed by the caller's salt).

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/registry.h"

namespace tarvelix::telemetry {

struct MachineIdentity {
  std::string machineId;  // 32 upper-case hexadecimal digits
  std::string clientId;   // 32 lower-case hexadecimal digits

  bool operator==(const MachineIdentity&) const = default;
};

// {"machineId": ..., "clientId": ...}
core::Json machine_identity_to_json(const MachineIdentity& identity);

// HMAC-MD5 of the machine GUID under `identity_key`, then MD5 of that text
// and the salt. Error text when the GUID cannot be read.
std::expected<MachineIdentity, std::string> compute_machine_identity(const platform::Registry& registry,
                                                                     std::string_view identity_key,
                                                                     std::string_view salt);

// The same with the key built into the program.
std::expected<MachineIdentity, std::string> compute_machine_identity(const platform::Registry& registry,
                                                                     std::string_view salt);

}  // namespace tarvelix::telemetry
