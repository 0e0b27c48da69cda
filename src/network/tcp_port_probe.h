#pragma once
// The TCP port probe: whether a port at an IP address accepts a connection
// within a time limit, how long that took, the local ends used, and the
// source address that routing picks for the target. A closed or silent
// port is an answer, not a failure.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/clock.h"

namespace tarvelix::platform {
struct Platform;
class ConnectWaits;
}  // namespace tarvelix::platform

namespace tarvelix::network {

// Fields in the order of the JSON keys.
struct TcpPortProbeResult {
  std::string host;
  std::uint16_t port = 0;
  bool reachable = false;
  std::uint64_t elapsedMs = 0;
  std::optional<std::string> localAddress;
  std::optional<std::string> expectedLocalAddress;
  std::optional<std::string> routeSourceAddress;
  std::optional<bool> routeAccurate;
  std::optional<std::string> routeErrorKind;
  std::optional<std::int32_t> routeErrorCode;
  std::optional<std::string> routeErrorMessage;
  std::optional<std::string> errorKind;
  std::optional<std::int32_t> errorCode;
  std::optional<std::string> errorMessage;
};

// Every key always written, nulls included; also the completion record's value.
void to_json(core::Json& json, const TcpPortProbeResult& result);

// The kind word of a failed socket step by its Windows code; none is the
// probe's own connection time-out.
std::string_view io_error_kind_text(std::optional<std::uint32_t> windows_code);

using ProbeAnswer = std::function<void(std::expected<TcpPortProbeResult, std::string>)>;

// Refuses (in this order) a host that is no IP literal, port 0 and a limit
// outside 100..10000 ms; everything else is an answer. The connection
// waits among `waits`, holding no thread, for what is left of `timeout_ms`
// since `called_at` (the call's time on the platform's clock, so time spent
// queued counts); `answer` is called once, here or on the waits' thread.
void probe_tcp_port(std::string host, std::uint16_t port, std::uint64_t timeout_ms,
                    std::optional<std::string> expected_local_ip,
                    const std::shared_ptr<platform::Platform>& host_platform,
                    const std::shared_ptr<platform::ConnectWaits>& waits, platform::SteadyTime called_at,
                    ProbeAnswer answer);

}  // namespace tarvelix::network
