/*
 * Resets an interface's DNS servers by one of two routes that share the same result type.
 * reset_interface_dns runs native_reset and returns at once if it succeeds; otherwise it logs the
 * reason and runs wmi_reset. Each attempt looks up the adapter's GUID from the connection name by
 * itself, and the result's method tells which one worked. Failures travel as error text, and the
 * native text is kept until the end so that a double failure can report both.
 */
#include "network/dns_reset.h"

#include <limits>
#include <utility>
#include <vector>

#include "core/record_json.h"
#include "network/adapter_guid.h"
#include "network/adapter_key.h"
#include "platform/windows/wmi_client.h"
#include "platform/windows/wmi_fields.h"
#include "telemetry/records.h"

namespace tarvelix::network {
namespace {

using Attempt = std::expected<DnsResetResult, std::string>;

constexpr std::string_view kConfigurationClass = "Win32_NetworkAdapterConfiguration";
// __PATH names the object that the method is called on, and SettingID is what the adapter is
// matched by. An adapter without IP enabled is not listed, so wmi_reset reports it as not found.
constexpr std::string_view kConfigurationsWql =
    "SELECT __PATH, SettingID FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE";
constexpr std::string_view kSetSearchOrder = "SetDNSServerSearchOrder";

Attempt native_reset(const platform::IpHelper& ip_helper, DnsSettingsEntry& entry, const std::string& name) {
  // The entry point is fetched before the GUID lookup, so a system without it goes to the fallback
  // with no adapter search here.
  const auto set_dns = entry.get();
  if (set_dns == nullptr) return std::unexpected(std::string("SetInterfaceDnsSettings is unavailable on this system"));
  const auto guid = find_adapter_guid_by_name(ip_helper, name);
  if (!guid) return std::unexpected(guid.error());
  // A null name-server list with the name-server flag drops the static
  // servers, so the DHCP-assigned ones apply.
  const platform::DnsInterfaceSettings settings{.version = platform::dns_interface_settings_version1,
                                                .flags = platform::dns_setting_nameserver};
  // The adapter is identified by the binary GUID here, while the WMI route compares the text form.
  // Any code but 0 is a failure and leads to the fallback.
  const std::uint32_t code = set_dns(guid->value, &settings);
  if (code != 0) return std::unexpected("SetInterfaceDnsSettings failed with code " + std::to_string(code));
  return DnsResetResult{name, "native"};
}

// One row of the query. A missing SettingID is allowed and only means that the row can match no
// adapter.
struct Configuration {
  std::string path;
  std::optional<std::string> setting_id;
};

std::expected<std::vector<Configuration>, std::string> ip_enabled_configurations(platform::Wmi& wmi) {
  const auto rows = wmi.query(platform::wmi_namespaces::cimv2, kConfigurationsWql);
  if (!rows) {
    // The same query call can fail while connecting or while running, and the prefix tells the two
    // apart in the error text.
    const std::string prefix = platform::is_wmi_connection_failure(rows.error())
                                   ? "failed to connect WMI: "
                                   : "query adapter configuration failed: ";
    return std::unexpected(prefix + rows.error().text());
  }
  std::vector<Configuration> configurations;
  for (const auto& row : *rows) {
    auto path = platform::text_field(row, "__PATH");
    // One row with an unreadable path fails the whole read instead of being skipped.
    if (!path) return std::unexpected("query adapter configuration failed: " + path.error());
    auto setting_id = platform::optional_text_field(row, "SettingID");
    if (!setting_id) return std::unexpected("query adapter configuration failed: " + setting_id.error());
    configurations.push_back({*std::move(path), *std::move(setting_id)});
  }
  return configurations;
}

Attempt wmi_reset(const platform::IpHelper& ip_helper, platform::Wmi& wmi, const std::string& name) {
  // Looked up again because native_reset keeps its GUID to itself and may have returned before
  // finding one.
  const auto guid = find_adapter_guid_by_name(ip_helper, name);
  if (!guid) return std::unexpected(guid.error());
  // Preparation belongs to the calling thread, so it is done here, ahead of the first WMI call of
  // this attempt.
  if (auto prepared = platform::prepare_wmi_thread(); !prepared) {
    return std::unexpected("failed to initialize COM: " + prepared.error().text());
  }
  const auto configurations = ip_enabled_configurations(wmi);
  if (!configurations) return std::unexpected(configurations.error());
  // Points into configurations, which is const and lives to the end of the function, so the
  // pointer stays valid through the method call below.
  const Configuration* adapter = nullptr;
  for (const auto& configuration : *configurations) {
    // SettingID is brought to adapter key form before the comparison, so "{ab}" is compared as
    // "AB". The first match ends the search.
    if (configuration.setting_id && adapter_key_from_guid_text(*configuration.setting_id) == guid->text) {
      adapter = &configuration;
      break;
    }
  }
  if (adapter == nullptr) return std::unexpected("adapter configuration `" + name + "` not found");
  // No input parameter set: DNSServerSearchOrder stays null, which asks for
  // the DHCP-assigned servers.
  const auto output = wmi.exec_method(platform::wmi_namespaces::cimv2, kConfigurationClass, adapter->path,
                                      kSetSearchOrder, platform::WmiRow());
  // Success is checked in layers: the call itself, then the presence of output parameters, then a
  // readable ReturnValue, and last its value. A call that went through can still carry a refusal
  // in ReturnValue.
  if (!output) return std::unexpected("SetDNSServerSearchOrder failed: " + output.error().text());
  if (!*output)
    return std::unexpected(std::string("SetDNSServerSearchOrder failed: the method gave no output parameters"));
  // The bounds admit the full unsigned 32-bit range, so an unusual code is reported by its number
  // below and not as a field error.
  const auto code = platform::integer_field(**output, "ReturnValue", 0, std::numeric_limits<std::uint32_t>::max());
  if (!code) return std::unexpected("SetDNSServerSearchOrder failed: " + code.error());
  // 1: done, effective after a restart.
  if (*code != 0 && *code != 1) return std::unexpected("SetDNSServerSearchOrder returned " + std::to_string(*code));
  return DnsResetResult{name, "wmi"};
}

}  // namespace

constexpr auto dns_reset_result_fields = core::fields(core::field("interfaceName", &DnsResetResult::interfaceName),
                                                      core::field("method", &DnsResetResult::method));

void to_json(core::Json& json, const DnsResetResult& result) {
  json = core::record_json(result, dns_reset_result_fields);
}

std::expected<DnsResetResult, std::string> reset_interface_dns(const platform::IpHelper& ip_helper, platform::Wmi& wmi,
                                                               DnsSettingsEntry& entry, telemetry::Telemetry& telemetry,
                                                               const std::string& interface_name) {
  // Not const, because a successful result is returned directly; on failure its error is used
  // twice, in the warning and in the combined text.
  auto native = native_reset(ip_helper, entry, interface_name);
  if (native) return native;
  telemetry::emit_log_record(
      telemetry, "warn", "app::common", "native.common.common.native.dns.reset.failed.for.fallback.to.wmi",
      "[COMMON] native dns reset failed for " + interface_name + ": " + native.error() + "; fallback to WMI",
      logstore::RecordJson::object());
  auto wmi_result = wmi_reset(ip_helper, wmi, interface_name);
  if (wmi_result) return wmi_result;
  return std::unexpected("failed to reset dns for " + interface_name + ": native=" + native.error() +
                         "; wmi=" + wmi_result.error());
}

}  // namespace tarvelix::network
