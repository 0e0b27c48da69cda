#pragma once
// Making one interface, named by its connection name, take its DNS servers
// from DHCP again: first through SetInterfaceDnsSettings, then, when that is
// missing or fails, through the SetDNSServerSearchOrder method of the
// adapter's Win32_NetworkAdapterConfiguration object.

#include <expected>
#include <string>

#include "core/json.h"
#include "network/dns_settings_entry.h"
#include "platform/ip_helper.h"
#include "platform/wmi.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {

struct DnsResetResult {
  std::string interfaceName;  // as the caller passed it
  std::string method;         // "native" or "wmi"

  friend bool operator==(const DnsResetResult&, const DnsResetResult&) = default;
};

// {"interfaceName", "method"} in this order; also the completion record's value.
void to_json(core::Json& json, const DnsResetResult& result);

// Blocking, on the calling thread (which it prepares for WMI when it falls
// back). A native failure is logged as one warning before the WMI attempt;
// when both fail the error is "failed to reset dns for NAME: native=...;
// wmi=...".
std::expected<DnsResetResult, std::string> reset_interface_dns(const platform::IpHelper& ip_helper, platform::Wmi& wmi,
                                                               DnsSettingsEntry& entry, telemetry::Telemetry& telemetry,
                                                               const std::string& interface_name);

}  // namespace tarvelix::network
