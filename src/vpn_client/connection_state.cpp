/*
 * Reads an account's connection status over the client RPC and drives a disconnect to its end.
 * Both functions rest on the same status call, in which an empty optional means that there is no
 * active connection. The disconnect checks that status, sends one request and then repeats the
 * check until it comes back empty, an RPC error occurs or the time is up.
 */
#include "vpn_client/connection_state.h"

#include <thread>

#include "core/record_json.h"
#include "softether/account_rpc.h"
#include "telemetry/records.h"  // elapsed_ms
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

constexpr auto account_status_fields =
    core::fields(core::field("connected", &AccountStatus::connected), core::field("rx", &AccountStatus::rx),
                 core::field("tx", &AccountStatus::tx));

void to_json(core::Json& out, const AccountStatus& status) { out = core::record_json(status, account_status_fields); }

std::expected<std::optional<AccountStatus>, CommandError> account_status(const ClientRpcEnvironment& env,
                                                                         const SoftEtherConfig& config) {
  auto status = softether::rpc_get_account_status(env, config.account_name);
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status) return std::nullopt;
  return AccountStatus{(*status)->connected, (*status)->rx, (*status)->tx};
}

std::expected<bool, CommandError> ensure_account_disconnected(telemetry::Telemetry& telemetry,
                                                              const ClientRpcEnvironment& env,
                                                              const std::string& account_name, std::uint64_t timeout_ms,
                                                              std::uint64_t interval_ms) {
  // The clock comes from the environment, so the deadline and the sleeps use the same time source.
  // Time spent on the first status call and on the disconnect request counts towards the timeout.
  platform::Clock& clock = *env.clock;
  const auto start = clock.steady_now();
  const auto elapsed_ms = [&] { return telemetry::elapsed_ms(start, clock.steady_now()); };
  ov_client_record(telemetry, "info", "native.ov_client_cmd.ov.client.ensure.disconnected.start.timeout.ms.interval.ms",
                   "[OV_CLIENT] ensure_disconnected start timeout=" + std::to_string(timeout_ms) +
                       "ms interval=" + std::to_string(interval_ms) + "ms");

  auto status = softether::rpc_get_account_status(env, account_name);
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status) {
    ov_client_record(telemetry, "info", "native.ov_client_cmd.ov.client.ensure.disconnected.already.done.ms",
                     "[OV_CLIENT] ensure_disconnected already done " + std::to_string(elapsed_ms()) + "ms");
    return true;
  }
  // Whether the request worked or not, the polls decide.
  (void)softether::rpc_disconnect_account(env, account_name);

  const auto timeout = platform::from_millis_saturating(timeout_ms);
  const auto interval = platform::from_millis_saturating(interval_ms);
  // Each round tests the deadline, waits, then polls. With a timeout of 1000 ms, an interval of
  // 400 ms and instant calls, polls fall at 400, 800 and 1200 ms; the third can still succeed, and
  // the timeout is reported in the next round.
  for (std::uint32_t poll = 1;; ++poll) {
    if (clock.steady_now() - start > timeout) {
      return std::unexpected(softether::command_error_from_str(-1, "softether-rpc", "disconnect timeout"));
    }
    // An interval of zero polls without a pause, so the thread yields to let others run between
    // calls.
    if (interval_ms == 0) {
      std::this_thread::yield();
    } else {
      clock.sleep_for(interval);
    }
    status = softether::rpc_get_account_status(env, account_name);
    // A failing poll ends the wait at once; it is neither retried nor taken as disconnected.
    if (!status) return std::unexpected(std::move(status.error()));
    if (!*status) {
      ov_client_record(telemetry, "info", "native.ov_client_cmd.ov.client.ensure.disconnected.done.ms.attempts",
                       "[OV_CLIENT] ensure_disconnected done " + std::to_string(elapsed_ms()) +
                           "ms attempts=" + std::to_string(poll));
      return true;
    }
  }
}

}  // namespace tarvelix::vpn_client
