#include "telemetry/machine_identity.h"

#include "core/build_secrets.h"
#include "core/digest.h"
#include "core/record_json.h"
#include "telemetry/registry_text.h"

namespace tarvelix::telemetry {

constexpr auto machine_identity_fields = core::fields(core::field("machineId", &MachineIdentity::machineId),
                                                      core::field("clientId", &MachineIdentity::clientId));

core::Json machine_identity_to_json(const MachineIdentity& identity) {
  return core::record_json(identity, machine_identity_fields);
}

std::expected<MachineIdentity, std::string> compute_machine_identity(const platform::Registry& registry,
                                                                     std::string_view identity_key,
                                                                     std::string_view salt) {
  const platform::RegistryKey key{platform::RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Cryptography",
                                  platform::RegistryView::bits_64};
  auto guid = read_registry_text(registry, key, "MachineGuid");
  if (!guid) return std::unexpected("cannot read MachineGuid: " + guid.error());
  MachineIdentity identity;
  identity.machineId = core::to_hex_upper(core::hmac_md5(core::as_bytes(identity_key), core::as_bytes(*guid)));
  const std::string salted = identity.machineId + std::string(salt);
  identity.clientId = core::to_hex_lower(core::md5(core::as_bytes(salted)));
  return identity;
}

std::expected<MachineIdentity, std::string> compute_machine_identity(const platform::Registry& registry,
                                                                     std::string_view salt) {
  static const std::optional<std::string> identity_key = core::build_secret("machine_identity_key");
  if (!identity_key) return std::unexpected(std::string("machine identity key missing from the build"));
  return compute_machine_identity(registry, *identity_key, salt);
}

}  // namespace tarvelix::telemetry
