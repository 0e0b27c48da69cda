#pragma once
// The running host's registry: the stand-in bound to the machine file in the
// app data folder, with the machine GUID taken from this Linux machine.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/standin/registry_standin.h"

namespace tarvelix::platform {

struct HostRegistrySettings {
  std::filesystem::path machine_file;
  // Written to `machine_file` when it does not exist yet (the first run).
  std::string_view default_machine_file;
  std::filesystem::path machine_id_file = "/etc/machine-id";
};

// Opens the machine file, creating it and its folder on the first run, and
// gives HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography a MachineGuid from
// the machine id when the file has none. Fails with a text that names the
// file at fault; an existing machine file is never overwritten.
std::expected<std::shared_ptr<standin::RegistryStandin>, std::string> open_host_registry(
    const HostRegistrySettings& settings);

// The machine id (32 hexadecimal digits and a line end) in the form of a
// Windows machine GUID: lower case, grouped 8-4-4-4-12 by dashes.
std::expected<std::string, std::string> machine_guid_from_machine_id(std::string_view machine_id);

}  // namespace tarvelix::platform
