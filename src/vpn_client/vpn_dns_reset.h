#pragma once
// Making the VPN adapter's connection take its IPv4 DNS servers from DHCP
// again: one native attempt (the adapter's GUID from WMI, then
// SetInterfaceDnsSettings), and when that fails in any way, one run of
// netsh. No retry, no pause.

#include <expected>
#include <string>
#include <string_view>

#include "network/dns_settings_entry.h"
#include "platform/windows/guid.h"
#include "softether/command_error.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

// The adapter GUID as WMI writes it: white space around it, any number of
// "{" before and "}" after it are dropped; then exactly 8-4-4-4-12
// hexadecimal digits of either case. The error is the WMI-sourced
// CommandError naming the stripped text.
std::expected<platform::Guid, softether::CommandError> parse_adapter_guid(std::string_view text);

// Blocking, on the calling thread. A native failure is logged to `telemetry`
// as the warning "dns_native" before netsh runs (by the platform's absolute path,
// stdout never looked at); when netsh fails too the error is code -1,
// source "dns": "failed to reset dns for NAME: native=...,
// netsh=...".
std::expected<void, softether::CommandError> reset_vpn_adapter_dns(telemetry::Telemetry& telemetry,
                                                                   platform::Platform& platform,
                                                                   network::DnsSettingsEntry& entry,
                                                                   const std::string& connection_name);

}  // namespace tarvelix::vpn_client
