/*
 * Starts the vpncmgr process, polls a loopback TCP port until a connection is accepted, and then
 * sees to it that the process is ended again. One loop carries the wait: a round checks the
 * deadline, tries to connect, looks at the process and pauses, with the elapsed time read from the
 * platform's clock. Up to readiness a problem is returned as a CommandError; from then on it only
 * becomes a warning record and the call succeeds.
 */
#include "vpn_client/prepare_warm_up.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/sockets/tcp_stream.h"
#include "platform/windows/windows_error_text.h"
#include "telemetry/records.h"  // elapsed_ms
#include "vpn_client/manager_process.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {
namespace {

using softether::command_error_from_string;
using softether::CommandError;

constexpr const char* kEventPrefix = "native.ov_client_cmd.ov.client.";

void warm_up_record(telemetry::Telemetry& telemetry, std::string_view level, std::string_view event,
                    const std::string& message) {
  ov_client_record(telemetry, level, kEventPrefix + std::string(event), "[OV_CLIENT] " + message);
}

std::string io_error_text(platform::WindowsError error) { return platform::os_error_text(error.code); }

}  // namespace

// Codes below 0x80000000 are written in decimal, so 1 gives "exit code: 1". With the top bit set
// the number has exactly eight hex digits: 0xC0000005 gives "exit code: 0xc0000005", and "0x", the
// digits and the terminator take 11 of the 16 bytes.
std::string exit_status_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", code);
  return std::string("exit code: ") + hex;
}

std::expected<void, CommandError> warm_up_vpncmgr(telemetry::Telemetry& telemetry, platform::Platform& platform,
                                                  std::string_view plugin_dir, const WarmUpTiming& timing) {
  auto& clock = *platform.clock;
  const std::string limit = std::to_string(timing.ready_limit.count());
  const auto warm_up_start = clock.steady_now();
  const auto since = [&](platform::SteadyTime from) {
    return std::to_string(telemetry::elapsed_ms(from, clock.steady_now())) + "ms";
  };
  warm_up_record(telemetry, "info", "start.vpncmgr.warm.up.for.driver.release",
                 "start vpncmgr warm-up for driver release readyTimeout=" + limit + "ms");
  auto spawned = spawn_vpncmgr(platform, plugin_dir);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  // Letting go of the process releases its handles; it keeps running.
  auto& process = **spawned;
  const auto probe_start = clock.steady_now();
  bool exited = false;
  while (true) {
    // The deadline is looked at before the probe, so a limit of zero fails without one connect. A
    // probe begun just inside the limit still counts: with the defaults, one started at 29.9 s may
    // succeed as late as about 30.4 s.
    if (clock.steady_now() - probe_start >= timing.ready_limit) {
      return std::unexpected(command_error_from_string(
          -1, "softether-gui", "vpncmgr notification service was not ready after " + limit + "ms"));
    }
    // Whatever listens on the port counts as ready, whichever process owns it, so the wait can
    // still succeed after the started process has gone.
    if (auto probe = platform::TcpStream::connect("127.0.0.1", timing.notification_port, timing.probe_timeout)) {
      break;  // the socket closes here
    }
    // Once an exit has been seen the process is not asked again, which keeps the exit record below
    // to a single one per call.
    if (!exited) {
      auto code = process.exit_code();
      if (!code) {
        return std::unexpected(command_error_from_string(
            -1, "process", "failed to inspect vpncmgr warm-up process: " + io_error_text(code.error())));
      }
      // The result has three cases: an error, an empty value while the process runs, or its code.
      // A non-zero code ends the wait at once instead of using up the limit.
      if (*code && **code != 0) {
        return std::unexpected(command_error_from_string(
            -1, "process", "vpncmgr exited before notification service was ready: " + exit_status_text(**code)));
      }
      if (*code) {
        warm_up_record(telemetry, "info", "vpncmgr.warm.up.exited.before.notification.service",
                       "vpncmgr warm-up exited; continuing to wait for notification service status=" +
                           exit_status_text(**code) + " elapsed=" + since(probe_start));
        exited = true;
      }
    }
    clock.sleep_for(timing.pause);
  }
  warm_up_record(telemetry, "info", "vpncmgr.notification.service.ready.elapsed.ms",
                 "vpncmgr notification service ready elapsed=" + since(probe_start));

  // Asked afresh because the process may have ended since the loop last looked; only one that
  // still runs is terminated.
  auto code = process.exit_code();
  if (!code) {
    warm_up_record(telemetry, "warn", "failed.to.inspect.vpncmgr.warm.up.process",
                   "failed to inspect vpncmgr warm-up process: " + io_error_text(code.error()));
  } else if (*code) {
    warm_up_record(telemetry, "info", "vpncmgr.warm.up.exited.status.elapsed.ms",
                   "vpncmgr warm-up exited status=" + exit_status_text(**code) + " elapsed=" + since(warm_up_start));
  } else {
    if (auto stopped = process.terminate(1); !stopped) {
      warm_up_record(telemetry, "warn", "failed.to.stop.vpncmgr.warm.up.process",
                     "failed to stop vpncmgr warm-up process: " + io_error_text(stopped.error()));
    } else {
      (void)process.wait();  // a failed wait changes nothing here
    }
    warm_up_record(telemetry, "info", "vpncmgr.warm.up.done.elapsed.ms",
                   "vpncmgr warm-up done elapsed=" + since(warm_up_start));
  }
  return {};
}

}  // namespace tarvelix::vpn_client
