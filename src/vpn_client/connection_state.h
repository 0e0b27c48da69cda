#pragma once
// The configured account's connection: its status, and the wait until it
// has none.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "softether/client_rpc.h"
#include "softether/config.h"
#include "telemetry/telemetry.h"

namespace tarvelix::vpn_client {

using softether::ClientRpcEnvironment;
using softether::CommandError;
using softether::SoftEtherConfig;

struct AccountStatus {
  bool connected = false;  // established, not only being attempted
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool operator==(const AccountStatus&) const = default;
};

// Page form: the keys connected, rx, tx in this order.
void to_json(core::Json& out, const AccountStatus& status);

// None when the account has no active connection or does not exist.
std::expected<std::optional<AccountStatus>, CommandError> account_status(const ClientRpcEnvironment& env,
                                                                         const SoftEtherConfig& config);

// Asks once for a disconnect when the account has an active connection (its
// failure is ignored), then polls every `interval_ms` until the connection
// is gone. The deadline is tested before each sleep only, so a poll always
// follows a sleep. True on success; "disconnect timeout" once more than
// `timeout_ms` has passed. Sleeps and measures on `env.clock`; records to
// `telemetry`.
std::expected<bool, CommandError> ensure_account_disconnected(telemetry::Telemetry& telemetry,
                                                              const ClientRpcEnvironment& env,
                                                              const std::string& account_name, std::uint64_t timeout_ms,
                                                              std::uint64_t interval_ms);

}  // namespace tarvelix::vpn_client
