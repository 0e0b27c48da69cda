/*
 * Builds the client's adapter list by joining three sources on the adapter key.
 * query_client_network_adapters first collects the wireless keys and the physical flags, then
 * walks the inventory rows, drops the Bluetooth PAN ones and looks up the key of each remaining
 * row in both collections. The two helper reads answer a failure with an empty collection, while
 * an inventory error goes back to the caller. GUID text from all three sources passes through
 * adapter_key_from_guid_text, because the lookups compare keys exactly.
 */
#include "network/client_network_adapters.h"

#include <unordered_map>
#include <unordered_set>

#include "core/ascii.h"
#include "core/record_json.h"
#include "core/utf8.h"
#include "network/adapter_inventory.h"
#include "network/adapter_key.h"
#include "platform/device_setup.h"
#include "platform/platform.h"
#include "telemetry/registry_text.h"

namespace tarvelix::network {
namespace {

constexpr std::uint32_t ieee80211_if_type = 71;
constexpr std::uint32_t physical_characteristics = 4;  // NCF_PHYSICAL
// The low three bits are compared as one number: 0x84 gives 4 and counts as physical, 0x29 gives 1
// and does not, and 0x80 gives 0 and leaves no flag.
constexpr std::uint32_t characteristics_kind_bits = 7;

std::unordered_set<std::string> wireless_adapter_keys(const platform::IpHelper& ip_helper) {
  // The first call passes size 0 only to learn the size needed; the second does the read. If the
  // second fails, say because the list grew in between, the set stays empty and no adapter is
  // marked wireless.
  const auto size = ip_helper.get_adapters_addresses(0).size_needed;
  const auto list = ip_helper.get_adapters_addresses(size);
  std::unordered_set<std::string> keys;
  if (list.result != platform::windows_errors::success.code) return keys;
  for (const auto& adapter : list.adapters) {
    if (adapter.if_type != ieee80211_if_type || !adapter.adapter_name) continue;
    if (core::is_valid_utf8(*adapter.adapter_name)) keys.insert(adapter_key_from_guid_text(*adapter.adapter_name));
  }
  return keys;
}

// Adapter key -> physical, from each class subkey's NetCfgInstanceId and the
// lowest three bits of its Characteristics (0: the subkey says nothing).
std::unordered_map<std::string, bool> physical_flags(const platform::Registry& registry) {
  using platform::RegistryAccess;
  const platform::RegistryKey class_key{platform::RegistryHive::local_machine,
                                        std::string(platform::network_adapter_class_key)};
  std::unordered_map<std::string, bool> flags;
  if (!registry.open_key(class_key, RegistryAccess::read)) return flags;
  const auto subkeys = registry.list_subkeys(class_key);
  if (!subkeys) return flags;
  for (const auto& name : *subkeys) {
    const platform::RegistryKey key{class_key.hive, class_key.path + "\\" + name};
    if (!registry.open_key(key, RegistryAccess::read)) continue;
    const auto instance_id = telemetry::read_registry_text(registry, key, "NetCfgInstanceId");
    const auto characteristics = telemetry::read_registry_dword(registry, key, "Characteristics");
    if (!instance_id || !characteristics) continue;
    const auto kind = *characteristics & characteristics_kind_bits;
    if (kind == 0) continue;
    // Two subkeys with the same instance id leave one entry, and the one listed later wins.
    flags.insert_or_assign(adapter_key_from_guid_text(*instance_id), kind == physical_characteristics);
  }
  return flags;
}

bool is_bluetooth_pan(const NetworkAdapterInfo& adapter) {
  // Upper-cased first so that the match ignores ASCII case: "bthpan" as a service name matches
  // too.
  const auto service = core::to_ascii_upper(adapter.ServiceName);
  const auto device = core::to_ascii_upper(adapter.PnpdeviceId);
  return service == "BTHPAN" || device.starts_with("BTH\\") || device.contains("BTHPAN");
}

}  // namespace

constexpr auto client_network_adapter_info_fields =
    core::fields(core::field("IsWireless", &ClientNetworkAdapterInfo::IsWireless),
                 core::field("PhysicalAdapter", &ClientNetworkAdapterInfo::PhysicalAdapter));

void to_json(core::Json& json, const ClientNetworkAdapterInfo& info) {
  to_json(json, info.adapter);
  core::write_fields(json, info, client_network_adapter_info_fields);
}

std::expected<std::vector<ClientNetworkAdapterInfo>, std::string> query_client_network_adapters(
    const platform::Platform& platform) {
  const auto wireless = wireless_adapter_keys(*platform.ip_helper);
  const auto physical = physical_flags(*platform.registry);
  auto inventory = query_wmi_network_adapters(*platform.wmi);
  if (!inventory) return std::unexpected(inventory.error());
  std::vector<ClientNetworkAdapterInfo> adapters;
  for (auto& row : *inventory) {
    if (is_bluetooth_pan(row)) continue;
    // The key is taken before std::move(row) below, which may leave Guid empty.
    const auto key = adapter_key_from_guid_text(row.Guid);
    const auto flag = physical.find(key);
    adapters.push_back({
        .adapter = std::move(row),
        .IsWireless = wireless.contains(key),
        .PhysicalAdapter = flag == physical.end() ? std::nullopt : std::optional(flag->second),
    });
  }
  return adapters;
}

}  // namespace tarvelix::network
