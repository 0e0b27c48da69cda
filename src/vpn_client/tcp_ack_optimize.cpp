/*
 * Writes the wanted TCP values for each resolved adapter and restarts an adapter when at least one
 * of its values changed. The command runs the whole tuning on one named thread, and each restart
 * runs on another. Targets are handled one after the other, and their outcomes gather in a single
 * TcpAckOptimizeResult, so a failure at one adapter does not keep the next from being tuned. The
 * command then turns that result into one record and reports success to its caller whatever
 * happened.
 */
#include "vpn_client/tcp_ack_optimize.h"

#include <chrono>
#include <utility>

#include "core/debug_text.h"
#include "platform/platform.h"
#include "platform/windows/tcpip_interface_key.h"
#include "platform/windows/windows_error_text.h"
#include "vpn_client/own_thread.h"
#include "vpn_client/records.h"
#include "vpn_client/tcp_ack_restart.h"
#include "vpn_client/tcp_ack_targets.h"
#include "vpn_client/tcp_ack_values.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;
using softether::SoftEtherConfig;

constexpr const char* kTuningThread = "ov-client-tcp-ack-optimize";
constexpr const char* kRestartThread = "ov-client-restart-network-adapter";

// Creates the interface key when missing, then writes the values that
// differ, stopping at the first failure; true when one was written.
std::expected<bool, CommandError> write_wanted_values(platform::Registry& registry, const TcpAckTarget& target) {
  const auto key = platform::tcpip_interface_key(target.adapter.guid);
  if (auto opened = registry.create_key(key); !opened) {
    return std::unexpected(
        softether::command_error_from_string(-1, "registry",
                                             "failed to open tcpip adapter registry path=" + key.path + ": " +
                                                 platform::os_error_text(opened.error().code)));
  }
  // Becomes true with the first value that really changed and stays so; this is what later decides
  // on the restart.
  bool written = false;
  for (const auto& wanted : kWantedTcpValues) {
    const auto changed = set_dword_if_changed(registry, key, wanted.name, wanted.value);
    // Values written before the failure stay in the registry. If the first is written and the
    // second fails, the caller sees only the error, and the adapter is not restarted.
    if (!changed) return std::unexpected(changed.error());
    // The write has already been made above, so the short circuit skips no value once written is
    // true.
    written = written || *changed;
  }
  return written;
}

// Files the target under its outcome: errors alone when the registry fails, unchanged alone when
// nothing differed, otherwise configured together with either restarted or errors.
void tune_target(const platform::Platform& platform, const TcpAckTarget& target, TcpAckOptimizeResult& result) {
  const auto entry = tcp_ack_target_entry(target);
  const auto written = write_wanted_values(*platform.registry, target);
  if (!written) {
    result.errors.push_back(entry + " registry failed: " + written.error().message);
    return;
  }
  // No restart here: a repeated run on a tuned adapter leaves its connection undisturbed.
  if (!*written) {
    result.unchanged.push_back(entry);
    return;
  }
  // Entered before the restart is tried, so a failed restart still counts as configured and the
  // adapter is not reported as missing afterwards.
  result.configured.push_back(entry);
  // The adapter name is copied into the work, but platform is held by reference and must stay
  // alive until the work has ended.
  const auto restarted =
      run_on_own_thread(kRestartThread, ThreadLogContext::none,
                        [&platform, name = target.adapter.name] { return restart_network_adapter(platform, name); });
  if (restarted) {
    result.restarted.push_back(entry);
  } else {
    result.errors.push_back(entry + " restart failed: " + restarted.error().message);
  }
}

std::string outcome_lists(const TcpAckOptimizeResult& result) {
  return "configured=" + tcp_ack_list_text(result.configured) + " restarted=" + tcp_ack_list_text(result.restarted) +
         " unchanged=" + tcp_ack_list_text(result.unchanged);
}

void record_outcome(telemetry::Telemetry& telemetry, const TcpAckOptimizeResult& result,
                    std::chrono::milliseconds elapsed) {
  const std::string elapsed_text = " elapsedMs=" + std::to_string(elapsed.count());
  // A single error is enough for the warning. With two adapters restarted and a third not found,
  // the record still says "ignored", and its lists show what was done.
  if (result.errors.empty()) {
    ov_client_record(telemetry, "info", "native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.done.configured",
                     "[plugin-v2][ov-client][tcp-ack-optimize:done] " + outcome_lists(result) + elapsed_text);
  } else {
    ov_client_record(telemetry, "warn", "native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.ignored.configured",
                     "[plugin-v2][ov-client][tcp-ack-optimize:ignored] " + outcome_lists(result) +
                         " errors=" + tcp_ack_list_text(result.errors) + elapsed_text);
  }
}

}  // namespace

TcpAckOptimizeResult optimize_tcp_ack(telemetry::Telemetry& telemetry, const platform::Platform& platform,
                                      const SoftEtherConfig& config) {
  TcpAckOptimizeResult result;
  const auto targets = resolve_tcp_ack_targets(telemetry, platform, config);
  // Without targets there is nothing to tune, and the missing entries are not worked out either,
  // so the resolution's message is the only error.
  if (!targets) {
    result.errors.push_back(targets.error().message);
    return result;
  }
  for (const auto& target : *targets) tune_target(platform, target, result);
  // Runs after all targets because it goes by the filled lists. A target whose registry write
  // failed is in neither list, so its kind can be named here in addition to its own error.
  for (auto& missing : missing_target_entries(config, result.configured, result.unchanged)) {
    result.errors.push_back(std::move(missing));
  }
  return result;
}

std::string tcp_ack_list_text(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (const auto& entry : entries) {
    // A length above 1 means that something follows the opening bracket, so the separator goes
    // only between entries; an empty list gives "[]".
    if (text.size() > 1) text += ", ";
    text += core::debug_quoted(entry);
  }
  return text + "]";
}

std::expected<void, CommandError> ov_client_optimize_tcp_ack(VpnClient& client, const SoftEtherConfig& config) {
  auto& telemetry = client.telemetry();
  const auto& platform = client.platform();
  // Taken before the tuning thread starts, so elapsedMs covers starting the thread and the adapter
  // restarts as well.
  const auto start = platform.clock->steady_now();
  ov_client_record(telemetry, "info", "native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.start",
                   "[plugin-v2][ov-client][tcp-ack-optimize:start]");
  // config is copied into the work, while telemetry and platform are references that must outlive
  // it. The explicit return type wraps the plain result in an expected, which lets a failure of
  // the thread itself come back the same way.
  const auto tuned = run_on_own_thread(kTuningThread, ThreadLogContext::none, [&telemetry, &platform, config]() {
    return std::expected<TcpAckOptimizeResult, CommandError>(optimize_tcp_ack(telemetry, platform, config));
  });
  // No result exists in this case, so the warning takes the place of the outcome record with its
  // lists.
  if (!tuned) {
    log_plugin_v2_warning(telemetry, "tcp-ack-optimize:ignored", tuned.error());
    return {};
  }
  record_outcome(telemetry, *tuned,
                 std::chrono::duration_cast<std::chrono::milliseconds>(platform.clock->steady_now() - start));
  return {};
}

}  // namespace tarvelix::vpn_client
