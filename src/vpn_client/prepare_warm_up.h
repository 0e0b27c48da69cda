#pragma once
// The manager warm-up of the prepare sequence: when the client cannot
// install its virtual NIC because the driver is still held (client code
// 31), vpncmgr.exe is started and given up to 30 s to bring up its
// notification service (127.0.0.1:9983), then ended again. Only the start
// and the wait for readiness can fail; what happens after readiness is
// recorded and never fails.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "softether/command_error.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

inline constexpr std::int32_t kNicDriverBusyCode = 31;

struct WarmUpTiming {
  std::chrono::milliseconds ready_limit{30000};
  std::chrono::milliseconds probe_timeout{500};
  std::chrono::milliseconds pause{100};
  std::uint16_t notification_port = 9983;
};

// "exit code: N", or "exit code: 0x..." (lower-case, no leading zeros)
// for a code with its highest bit set.
std::string exit_status_text(std::uint32_t code);

// Pauses on the platform's clock; the probe itself is a real TCP connect.
// Its records go to `telemetry`.
std::expected<void, softether::CommandError> warm_up_vpncmgr(telemetry::Telemetry& telemetry,
                                                             platform::Platform& platform, std::string_view plugin_dir,
                                                             const WarmUpTiming& timing = {});

}  // namespace tarvelix::vpn_client
