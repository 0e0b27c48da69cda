// Start-up clean-up: the configured account is disconnected, but only when
// the client's service is up already; the service is never started or
// stopped, and the manager is launched only when the service is up but its
// RPC does not answer. Exactly one closing record on success, none on a
// failure.

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "platform/service_manager.h"
#include "vpn_client/commands.h"
#include "vpn_client/connection_state.h"
#include "vpn_client/manager_process.h"
#include "vpn_client/records.h"
#include "vpn_client/rpc_readiness.h"
#include "vpn_client/service_control.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;

// Puts the clean-up's common prefix on both the event name and the message, so callers pass only
// the part that differs.
void cleanup_record(telemetry::Telemetry& telemetry, std::string_view event, const std::string& message) {
  ov_client_record(telemetry, "info",
                   std::string("native.ov_client_cmd.ov.client.cleanup.startup.") + std::string(event),
                   "[OV_CLIENT] cleanup_startup " + message);
}

}  // namespace

// True also means that there was nothing to do because the service was not up. Errors come only
// from launching the manager, the second wait for the RPC or the disconnect itself.
std::expected<bool, CommandError> ov_client_cleanup_startup(VpnClient& client, const softether::SoftEtherConfig& config,
                                                            const std::string& plugin_dir, std::uint64_t timeout_ms,
                                                            std::uint64_t interval_ms) {
  auto& clock = *client.platform().clock;
  const auto start = clock.steady_now();
  // Reads the clock at each call, so a closing record shows the whole milliseconds passed up to
  // that record.
  const auto elapsed = [&] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count());
  };
  cleanup_record(client.telemetry(), "start.plugin.dir.timeout.ms",
                 "start plugin_dir=" + plugin_dir + " timeout=" + std::to_string(timeout_ms) +
                     "ms interval=" + std::to_string(interval_ms) + "ms");
  auto state = query_service_state(client.telemetry(), *client.platform().service_manager, config.service_name);
  // Any failure of the query takes this path: it is logged as a warning and answered with true,
  // not with an error.
  if (!state) {
    log_ov_client_warning(client.telemetry(), "cleanup_service_state", state.error());
    cleanup_record(client.telemetry(), "skipped.service.missing.elapsed.ms",
                   "skipped service_missing elapsed=" + elapsed() + "ms");
    return true;
  }
  // A service that is still starting counts as up, as the RPC wait below gives it time to become
  // ready. A stopped or paused one is skipped.
  if (*state != platform::service_states::running && *state != platform::service_states::start_pending) {
    cleanup_record(client.telemetry(), "skipped.service.state.elapsed.ms",
                   "skipped service_state=other elapsed=" + elapsed() + "ms");
    return true;
  }
  // The first failed wait is only logged; the manager is then launched and the wait repeated once.
  // A failed launch or a second failed wait ends the clean-up with an error.
  if (auto ready = wait_rpc_ready_logged(client); !ready) {
    log_ov_client_warning(client.telemetry(), "cleanup_rpc_initial_wait", ready.error());
    if (auto launched = launch_vpncmgr_detached(client.platform(), plugin_dir); !launched) {
      return std::unexpected(std::move(launched.error()));
    }
    if (auto again = wait_rpc_ready_logged(client); !again) return std::unexpected(std::move(again.error()));
  }
  // The timeout and interval are handed to this step alone. The RPC waits above do not take them,
  // so the whole clean-up can last longer than timeout_ms.
  auto disconnected = ensure_account_disconnected(client.telemetry(), client.rpc_environment(), config.account_name,
                                                  timeout_ms, interval_ms);
  if (!disconnected) return std::unexpected(std::move(disconnected.error()));
  // A false result is not an error: it still gets the closing record, with result=false, and goes
  // back to the caller.
  const bool result = *disconnected;
  cleanup_record(client.telemetry(), "done.result.elapsed.ms",
                 std::string("done result=") + (result ? "true" : "false") + " elapsed=" + elapsed() + "ms");
  return result;
}

}  // namespace tarvelix::vpn_client
