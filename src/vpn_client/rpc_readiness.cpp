/*
 * Waits for the client's RPC with the time limit and interval the client itself supplies, and
 * records the outcome either way; a failure is recorded first and then returned unchanged.
 */
#include "vpn_client/rpc_readiness.h"

#include <string>

#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

std::expected<void, softether::CommandError> wait_rpc_ready_logged(const VpnClient& client) {
  const auto env = client.rpc_environment();
  const auto wait = client.rpc_wait();
  const auto start = env.clock->steady_now();
  auto ready = softether::wait_client_rpc_ready(env, wait.time_limit, wait.interval);
  if (!ready) {
    log_ov_client_warning(client.telemetry(), "softether_rpc_wait", ready.error());
    return ready;
  }
  // Measured on the clock the wait's environment carries and cut to whole milliseconds, so 1.9 ms
  // is reported as 1ms.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->steady_now() - start);
  ov_client_record(client.telemetry(), "info", "native.ov_client_cmd.ov.client.softether.rpc.ready.ms",
                   "[OV_CLIENT] softether rpc ready " + std::to_string(elapsed.count()) + "ms");
  return {};
}

}  // namespace tarvelix::vpn_client
