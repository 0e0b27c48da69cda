/*
 * Holds the typed form of the commands' arguments together with the functions that decode them
 * from JSON. The records are plain values that own their strings, so they do not depend on the
 * JSON they came from. Decoding settles types and required keys only, and the rules about contents
 * are applied afterwards.
 */
#pragma once
// Argument records of the administration commands, as the page sends them.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/decode.h"

namespace tarvelix::native_system {

enum class RegistryHiveArgument { local_machine, current_user };  // "HKLM", "HKCU"

struct DwordValue {
  std::string name;
  std::uint32_t value = 0;
};
struct BinaryValue {
  std::string name;
  std::string value;  // hexadecimal text, checked by the command
};
using RegistryValueArgument = std::variant<DwordValue, BinaryValue>;

// The files are bare names, compared without regard to ASCII case against the plan's driverFiles;
// a service with no files makes the plan invalid.
struct DriverServiceTarget {
  std::string name;
  std::vector<std::string> files;
};

struct DriverCleanupPlan {
  std::vector<std::string> publishers;
  std::vector<std::string> blockedServices;
  std::vector<std::string> driverFiles;
  std::vector<DriverServiceTarget> driverServices;
  std::vector<std::string> driverPackages;
  // Full path of the file that records a pending restart, written only when the clean-up needs
  // one.
  std::string rebootMarker;
};

struct InstallationStateQuery {
  std::vector<std::string> services;
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::vector<std::string> rebootMarkers;
};

core::decode::Result<RegistryHiveArgument> decode_registry_hive(const core::Json& value);
core::decode::Result<RegistryValueArgument> decode_registry_value(const core::Json& value);
core::decode::Result<std::vector<RegistryValueArgument>> decode_registry_values(const core::Json& value);
core::decode::Result<DriverCleanupPlan> decode_driver_cleanup_plan(const core::Json& value);
core::decode::Result<InstallationStateQuery> decode_installation_state_query(const core::Json& value);

}  // namespace tarvelix::native_system
