#pragma once
// The running host's machine: the stand-ins bound to the machine file in the
// app data folder, with the machine GUID taken from this Linux machine.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/standin/machine_standins.h"

namespace tarvelix::platform {

struct HostRegistrySettings {
  std::filesystem::path machine_file;
  // Written to `machine_file` when it does not exist yet (the first run).
  std::string_view default_machine_file;
  std::filesystem::path machine_id_file = "/etc/machine-id";
};

// Opens the machine file, creating it and its folder on the first run, with
// its stand-ins (the driver store over `files`), and gives
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography a MachineGuid from the
// machine id when the file has none. Fails with a text that names the file
// at fault; an existing machine file is never overwritten.
std::expected<standin::MachineStandins, std::string> open_host_machine(const HostRegistrySettings& settings,
                                                                       std::shared_ptr<FileSystem> files);

// The machine id (32 hexadecimal digits and a line end) in the form of a
// Windows machine GUID: lower case, grouped 8-4-4-4-12 by dashes.
std::expected<std::string, std::string> machine_guid_from_machine_id(std::string_view machine_id);

}  // namespace tarvelix::platform
