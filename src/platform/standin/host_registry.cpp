#include "platform/standin/host_registry.h"

#include <algorithm>
#include <system_error>

#include "core/ascii.h"
#include "core/private_files.h"
#include "platform/atomic_file.h"

namespace tarvelix::platform {
namespace {

// The view is named because 64-bit Windows keeps a separate 32-bit view of SOFTWARE.
const RegistryKey cryptography_key{RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Cryptography",
                                   RegistryView::bits_64};
constexpr std::string_view machine_guid_name = "MachineGuid";

std::expected<void, std::string> create_on_first_run(const HostRegistrySettings& settings) {
  std::error_code error;
  if (std::filesystem::exists(settings.machine_file, error)) return {};
  // exists() returns false both for a missing file and for a failed check. Without this test a
  // failed check would pass for a first run and lead to writing the default file.
  if (error) {
    return std::unexpected("checking " + settings.machine_file.string() + " failed: " + error.message());
  }
  const auto folder = settings.machine_file.parent_path();
  // A bare file name has an empty parent path and needs no folder; error is still clear then.
  if (!folder.empty()) error = core::create_private_folders(folder);
  if (error) return std::unexpected("creating " + folder.string() + " failed: " + error.message());
  return write_file_atomically(settings.machine_file, settings.default_machine_file);
}

std::expected<void, std::string> seed_machine_guid(standin::RegistryStandin& registry,
                                                   const HostRegistrySettings& settings) {
  // Only a missing value is filled in: a present one, or a key seeded to
  // refuse reading, is the machine file's choice.
  const auto existing = registry.read_value(cryptography_key, machine_guid_name);
  if (existing || existing.error() != windows_errors::file_not_found) return {};
  // The hint works because a value set by hand makes the check above return before the machine id
  // is read.
  const auto failure = [&](std::string_view reason) {
    return std::unexpected("cannot seed the machine GUID from " + settings.machine_id_file.string() + ": " +
                           std::string(reason) + " (or give " + std::string(machine_guid_name) + " a value in " +
                           settings.machine_file.string() + ")");
  };
  const auto machine_id = read_text_file(settings.machine_id_file);
  if (!machine_id) return failure(machine_id.error());
  const auto guid = machine_guid_from_machine_id(*machine_id);
  if (!guid) return failure(guid.error());
  auto stored = registry.create_key(cryptography_key);
  // The value is written only if the key could be created; a failure of either step ends up in the
  // same check below.
  if (stored) {
    stored = registry.write_value(cryptography_key, machine_guid_name, RegistryValue::string(*guid));
  }
  if (!stored) {
    return failure("the registry refused it (Windows error " + std::to_string(stored.error().code) + ")");
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> machine_guid_from_machine_id(std::string_view machine_id) {
  // Drops the line end; leading space is kept and makes the length check fail.
  while (!machine_id.empty() && core::is_ascii_space(machine_id.back())) {
    machine_id.remove_suffix(1);
  }
  const bool valid = machine_id.size() == 32 && std::ranges::all_of(machine_id, core::is_ascii_hex_digit);
  if (!valid) return std::unexpected(std::string("the machine id is not 32 hexadecimal digits"));
  std::string guid;
  for (std::size_t i = 0; i < machine_id.size(); ++i) {
    // Dashes go in before digits 8, 12, 16 and 20, counted from 0:
    // 0123456789ABCDEF0123456789ABCDEF becomes 01234567-89ab-cdef-0123-456789abcdef.
    if (i == 8 || i == 12 || i == 16 || i == 20) guid += '-';
    guid += core::ascii_lower(machine_id[i]);
  }
  return guid;
}

std::expected<standin::MachineStandins, std::string> open_host_machine(const HostRegistrySettings& settings,
                                                                       std::shared_ptr<FileSystem> files) {
  if (auto created = create_on_first_run(settings); !created) {
    return std::unexpected(created.error());
  }
  auto file = standin::MachineFile::open(settings.machine_file);
  if (!file) return std::unexpected(file.error());
  auto machine = standin::open_machine_standins(*std::move(file), std::move(files));
  if (!machine) return std::unexpected(machine.error());
  // If seeding fails, a machine file created above stays on disk; the next start finds it and
  // tries the seeding again.
  if (auto seeded = seed_machine_guid(*machine->registry, settings); !seeded) {
    return std::unexpected(seeded.error());
  }
  return machine;
}

}  // namespace tarvelix::platform
