#pragma once
// TCP-ACK tuning: on each TCP-ACK target, the wanted interface values that
// differ are written, and an adapter of which at least one changed is
// restarted, one after another. The outcome is told only by records: the
// command answers null whatever happened, and a record at level warn lists
// every failure (an adapter that could not restart among them).

#include <expected>
#include <string>
#include <vector>

#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

struct TcpAckOptimizeResult {
  std::vector<std::string> configured;  // at least one value written
  std::vector<std::string> restarted;   // configured and restarted
  std::vector<std::string> unchanged;   // all three values as wanted
  std::vector<std::string> errors;      // in the order they arose

  friend bool operator==(const TcpAckOptimizeResult&, const TcpAckOptimizeResult&) = default;
};

// Never fails: each failure is an entry of `errors`, and one target's
// failure never stops the others. Values written stay written.
TcpAckOptimizeResult optimize_tcp_ack(telemetry::Telemetry& telemetry, const platform::Platform& platform,
                                      const softether::SoftEtherConfig& config);

// A list as the records show it: ["a", "b"], entries quoted with escapes.
std::string tcp_ack_list_text(const std::vector<std::string>& entries);

// The command ov_client_optimize_tcp_ack, an operation of the command lock:
// the tuning on the thread "ov-client-tcp-ack-optimize" between a start
// record and a done (no errors, info) or ignored (errors, warn) record. It
// reports and drops every failure.
std::expected<void, softether::CommandError> ov_client_optimize_tcp_ack(VpnClient& client,
                                                                        const softether::SoftEtherConfig& config);

}  // namespace tarvelix::vpn_client
