#pragma once
// The adapters whose TCP acknowledgement settings the TCP-ACK check and
// tuning look at: the physical adapter that carries the machine's IPv4
// internet traffic and the VPN client's virtual adapter, found afresh from
// the IP Helper adapter list, the IPv4 default routes and the network
// list's internet flags. Runs on the calling thread; the callers hold the
// command lock.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com_apartment.h"
#include "softether/command_error.h"
#include "softether/config.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

// One row of the adapter list.
struct TcpAckAdapter {
  std::string key;   // adapter key: no braces, upper case
  std::string guid;  // braced, as the TCP/IP interface key is named
  std::string name;  // the connection name, untrimmed
  std::uint32_t if_index = 0;
  std::uint32_t if_type = 0;
  bool is_up = false;

  friend bool operator==(const TcpAckAdapter&, const TcpAckAdapter&) = default;
};

inline constexpr std::string_view kPhysicalTarget = "physical";
inline constexpr std::string_view kSoftEtherTarget = "softether";

struct TcpAckTarget {
  std::string_view kind;  // kPhysicalTarget or kSoftEtherTarget
  TcpAckAdapter adapter;

  friend bool operator==(const TcpAckTarget&, const TcpAckTarget&) = default;
};

// "<kind>:<connection name>", the form every TCP-ACK list shows a target in.
std::string tcp_ack_target_entry(const TcpAckTarget& target);

// For each kind that no entry of `first` or `second` names:
// "physical active adapter not found", "<interfaceName> adapter not found".
std::vector<std::string> missing_target_entries(const softether::SoftEtherConfig& config,
                                                const std::vector<std::string>& first,
                                                const std::vector<std::string>& second);

// The physical target first, then the VPN adapter (the first adapter whose
// connection name is `interfaceName` exactly); either may be missing. Fails
// (code -1, source "iphelper") only when the adapter list or the route
// table cannot be read; a failed internet-flag query is a warning record
// in `telemetry`.
std::expected<std::vector<TcpAckTarget>, softether::CommandError> resolve_tcp_ack_targets(
    telemetry::Telemetry& telemetry, const platform::Platform& platform, const softether::SoftEtherConfig& config);

// A single-threaded COM apartment on the calling thread, left when the
// apartment goes; error source "com", "CoInitializeEx failed: <COM error text>".
std::expected<platform::ComApartment, softether::CommandError> init_com_sta();

// A tolerated failure: level warn, "[plugin-v2][ov-client][<label>] code=<code>
// source=<source> message=<message>".
void log_plugin_v2_warning(telemetry::Telemetry& telemetry, std::string_view label,
                           const softether::CommandError& error);

}  // namespace tarvelix::vpn_client
