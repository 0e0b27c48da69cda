/*
 * Puts a connection's IPv4 name servers back to the DHCP-assigned ones, in two ways tried in
 * order. The native way finds the adapter's GUID through WMI and calls the Windows DNS settings
 * function; if any of its steps fails, the failure is recorded as a warning and netsh is run with
 * the connection name instead. The caller sees an error only when both ways failed, and its text
 * then carries both messages.
 */
#include "vpn_client/vpn_dns_reset.h"

#include <vector>

#include "core/unicode_space.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "platform/windows/dns_interface_settings.h"
#include "platform/windows/windows_error.h"
#include "platform/windows/windows_error_text.h"
#include "vpn_client/records.h"
#include "vpn_client/vpn_adapter_rows.h"

namespace tarvelix::vpn_client {
namespace {

using softether::command_error_from_string;
using softether::CommandError;

constexpr const char* kNetsh = "netsh";

std::expected<void, CommandError> native_reset(platform::Platform& platform, network::DnsSettingsEntry& entry,
                                               const std::string& name) {
  // Asked for first, so a system without the function goes on to netsh without a WMI query.
  const auto set_dns = entry.get();
  if (set_dns == nullptr) {
    return std::unexpected(
        command_error_from_string(-1, "dns-native", "SetInterfaceDnsSettings is unavailable on this system"));
  }
  auto adapters = query_adapter_ids_wmi(*platform.wmi);
  if (!adapters) return std::unexpected(std::move(adapters.error()));
  const NetworkAdapterInfo* adapter = nullptr;
  for (const auto& row : *adapters) {
    // An exact comparison in which an absent name equals nothing; the first row that matches is
    // used.
    if (row.NetConnectionID == name) {
      adapter = &row;
      break;
    }
  }
  if (adapter == nullptr)
    return std::unexpected(command_error_from_string(-1, "wmi", "network adapter not found: " + name));
  // A row can match by name and still carry no GUID, as each property is optional on its own.
  if (!adapter->GUID) {
    return std::unexpected(command_error_from_string(-1, "wmi", "network adapter guid missing: " + name));
  }
  const auto guid = parse_adapter_guid(*adapter->GUID);
  if (!guid) return std::unexpected(guid.error());
  // A null name-server list with the name-server flag drops the static
  // servers, so the DHCP-assigned ones apply.
  const platform::DnsInterfaceSettings settings{.version = platform::dns_interface_settings_version1,
                                                .flags = platform::dns_setting_nameserver};
  // The function reports through its return value, where 0 is success; the code goes into the
  // message because the error's own code is -1.
  const std::uint32_t code = set_dns(*guid, &settings);
  if (code != 0) {
    return std::unexpected(command_error_from_string(
        -1, "dns-native", "SetInterfaceDnsSettings failed with code " + std::to_string(code)));
  }
  return {};
}

// Used both for a missing program and for a failed start. The error's own code is -1, so the
// Windows code is kept in the structured cause, where it can be read without parsing the message.
CommandError netsh_not_run(platform::WindowsError error) {
  const std::string text = platform::os_error_text(error.code);
  core::Json cause = core::Json::object();
  cause["code"] = error.code;
  cause["message"] = text;
  cause["program"] = kNetsh;
  cause["source"] = "win32";
  return softether::command_error_with_cause(
      command_error_from_string(-1, "process", std::string("failed to execute ") + kNetsh + ": " + text),
      std::move(cause));
}

std::expected<void, CommandError> netsh_reset(platform::Platform& platform, const std::string& name) {
  // No configured program is a program that is not there.
  if (platform.netsh_program.empty()) return std::unexpected(netsh_not_run(platform::windows_errors::file_not_found));
  // The name is joined to its "name=" prefix as one list element, so a connection called "VPN 1"
  // is handed over as the single argument "name=VPN 1".
  auto result =
      platform.processes->run({.program = platform.netsh_program,
                               .arguments = {"interface", "ipv4", "set", "dnsservers", "name=" + name, "source=dhcp"}});
  if (!result) return std::unexpected(netsh_not_run(result.error()));
  if (result->exit_code == 0) return {};
  // The output of another program need not be UTF-8, so it is converted before it goes into an
  // error message. The converted text has a name of its own to stay alive while it is trimmed.
  const std::string complaint = core::to_valid_utf8(result->stderr_text);
  return std::unexpected(
      command_error_from_string(-1, "netsh", "netsh failed: " + std::string(core::trim_unicode(complaint))));
}

}  // namespace

// Accepts the GUID with or without braces. Spaces are trimmed before the braces, so a space inside
// the braces stays and the text is refused. A braced GUID of 38 characters shrinks to the 36 that
// the length test wants: 32 hex digits and 4 hyphens. The error quotes the text as it is after
// trimming.
std::expected<platform::Guid, CommandError> parse_adapter_guid(std::string_view text) {
  text = core::trim_unicode(text);
  while (text.starts_with('{')) text.remove_prefix(1);
  while (text.ends_with('}')) text.remove_suffix(1);
  // Only the bare form: no braces are left to accept.
  if (auto guid = platform::guid_from_text(text); guid && text.size() == 36) return *guid;
  return std::unexpected(
      command_error_from_string(-1, "wmi",
                                "failed to parse network adapter guid " + std::string(text) + ": " +
                                    platform::win32_hresult_text(platform::windows_errors::invalid_parameter.code)));
}

// The netsh attempt follows whatever the reason of the native failure, an adapter not found in WMI
// included.
std::expected<void, CommandError> reset_vpn_adapter_dns(telemetry::Telemetry& telemetry, platform::Platform& platform,
                                                        network::DnsSettingsEntry& entry,
                                                        const std::string& connection_name) {
  auto native = native_reset(platform, entry, connection_name);
  if (native) return {};
  log_ov_client_warning(telemetry, "dns_native", native.error());
  auto netsh = netsh_reset(platform, connection_name);
  if (netsh) return {};
  // Only the two messages are kept; the separate sources give way to "dns". The native error's
  // source is still passed on with the warning above.
  return std::unexpected(command_error_from_string(-1, "dns",
                                                   "failed to reset dns for " + connection_name + ": native=" +
                                                       native.error().message + ", netsh=" + netsh.error().message));
}

}  // namespace tarvelix::vpn_client
