#pragma once
// Whether the TCP-ACK targets already hold the values the tuning writes,
// read without changing anything. Every problem is reported inside the
// record; the check itself cannot fail.

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"
#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

struct TcpAckCheck {
  bool needed = false;                 // exactly when `targets` is not empty
  std::vector<std::string> targets;    // entries whose values are not all as wanted
  std::vector<std::string> unchanged;  // entries whose three values are as wanted
  // "physical active adapter not found" and "<interfaceName> adapter not
  // found" for a kind in neither list (also when its key could not be read).
  std::vector<std::string> missing;
  std::vector<std::string> errors;  // the resolution's or a key's failure

  friend bool operator==(const TcpAckCheck&, const TcpAckCheck&) = default;
};

TcpAckCheck check_tcp_ack_optimization(telemetry::Telemetry& telemetry, const platform::Platform& platform,
                                       const softether::SoftEtherConfig& config);

// Keys "needed", "targets", "unchanged", "missing", "errors": the page's
// answer and the completion record's result alike.
core::Json tcp_ack_check_to_value(const TcpAckCheck& check);

// The command ov_client_check_tcp_ack_optimization, an operation of the
// command lock.
std::expected<core::Json, softether::CommandError> ov_client_check_tcp_ack_optimization(
    VpnClient& client, const softether::SoftEtherConfig& config);

}  // namespace tarvelix::vpn_client
