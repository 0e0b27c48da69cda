/*
 * Checks the arguments, asks routing for a source address, then hands a single TCP connect to the
 * shared waits. The result is filled in two stages: the request and route fields before the
 * connect, the outcome fields in the completion callback, which owns the result and the answer
 * from then on. Failures of both stages go through the same description into a kind, a code and a
 * message inside a successful answer. Only refused arguments are answered with an error.
 */
#include "network/tcp_port_probe.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/record_json.h"
#include "platform/platform.h"
#include "platform/sockets/connect_waits.h"
#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"
#include "platform/sockets/tcp_stream.h"
#include "platform/sockets/udp_socket.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::network {
namespace {

namespace codes = platform::winsock_errors;

// Win32 codes that mean a wait ran out.
constexpr std::array<std::uint32_t, 16> kWin32Timeouts = {121,  258,  594,  995,  1053, 1121,  1460,  5910,
                                                          7012, 7040, 8014, 8226, 9705, 13805, 15402, 15403};

// One failure in the shape the result reports it, used for the route fields and the connect fields
// alike.
struct FailureDescription {
  std::string kind;
  std::optional<std::int32_t> code;
  std::string message;
};

FailureDescription describe(const platform::SocketError& error) {
  // Without an OS code the failure is the probe's own wait running out.
  if (!error.os_code) return {std::string(io_error_kind_text(std::nullopt)), std::nullopt, error.message};
  // With no Windows code there is nothing to classify, so the kind is fixed and the error's own
  // text is used.
  if (!error.windows_code) return {"other", std::nullopt, error.text()};
  const std::uint32_t code = error.windows_code->code;
  // A refused connection, Windows code 10061, becomes "connection-refused", 10061 and the system's
  // text for that code.
  return {std::string(io_error_kind_text(code)), static_cast<std::int32_t>(code), platform::os_error_text(code)};
}

// The source address routing picks: a UDP connect sends nothing.
std::expected<platform::SocketAddress, platform::SocketError> route_source(const platform::SocketAddress& target) {
  // The socket takes the target's address family, since the connect below needs both ends to
  // match.
  auto socket = platform::UdpSocket::bind_wildcard(target.family());
  if (!socket) return std::unexpected(socket.error());
  if (auto connected = socket->connect(target); !connected) return std::unexpected(connected.error());
  // Must follow the connect: until then the socket is bound to the wildcard address and would
  // report that instead of the routed source.
  return socket->local_address();
}

}  // namespace

constexpr auto tcp_port_probe_result_fields = core::fields(
    core::field("host", &TcpPortProbeResult::host), core::field("port", &TcpPortProbeResult::port),
    core::field("reachable", &TcpPortProbeResult::reachable), core::field("elapsedMs", &TcpPortProbeResult::elapsedMs),
    core::field("localAddress", &TcpPortProbeResult::localAddress),
    core::field("expectedLocalAddress", &TcpPortProbeResult::expectedLocalAddress),
    core::field("routeSourceAddress", &TcpPortProbeResult::routeSourceAddress),
    core::field("routeAccurate", &TcpPortProbeResult::routeAccurate),
    core::field("routeErrorKind", &TcpPortProbeResult::routeErrorKind),
    core::field("routeErrorCode", &TcpPortProbeResult::routeErrorCode),
    core::field("routeErrorMessage", &TcpPortProbeResult::routeErrorMessage),
    core::field("errorKind", &TcpPortProbeResult::errorKind), core::field("errorCode", &TcpPortProbeResult::errorCode),
    core::field("errorMessage", &TcpPortProbeResult::errorMessage));

void to_json(core::Json& json, const TcpPortProbeResult& result) {
  json = core::record_json(result, tcp_port_probe_result_fields);
}

std::string_view io_error_kind_text(std::optional<std::uint32_t> windows_code) {
  if (!windows_code) return "timeout";
  const std::uint32_t code = *windows_code;
  // Access denied can arrive as a Winsock code or as a general Win32 code, and both give the same
  // word.
  if (code == codes::access_denied.code || code == platform::windows_errors::access_denied.code) {
    return "access-denied";
  }
  if (code == codes::address_not_available.code) return "address-not-available";
  if (code == codes::network_unreachable.code) return "network-unreachable";
  // The Winsock time-out and the listed Win32 codes share one word with the probe's own time-out;
  // the numeric code in the result tells them apart.
  if (code == codes::timed_out.code || std::ranges::find(kWin32Timeouts, code) != kWin32Timeouts.end()) {
    return "timeout";
  }
  if (code == codes::connection_refused.code) return "connection-refused";
  if (code == codes::host_unreachable.code) return "host-unreachable";
  return "other";
}

void probe_tcp_port(std::string host, std::uint16_t port, std::uint64_t timeout_ms,
                    std::optional<std::string> expected_local_ip,
                    const std::shared_ptr<platform::Platform>& host_platform,
                    const std::shared_ptr<platform::ConnectWaits>& waits, platform::SteadyTime called_at,
                    ProbeAnswer answer) {
  // Parsing and the error text both need the host, so they come before it is moved into the
  // result.
  const auto target = platform::SocketAddress::parse_ip(host, port);
  if (!target) return answer(std::unexpected("invalid tcp probe host " + host + ": invalid IP address syntax"));
  if (port == 0) return answer(std::unexpected(std::string("tcp probe port must be greater than zero")));
  if (timeout_ms < 100 || timeout_ms > 10000) {
    return answer(std::unexpected("tcp probe timeout must be between 100 and 10000 ms: " + std::to_string(timeout_ms)));
  }

  TcpPortProbeResult result;
  result.host = std::move(host);
  result.port = port;
  result.expectedLocalAddress = expected_local_ip;
  // An expected address that does not parse is not refused: it is still echoed in the result, and
  // routeAccurate stays null, as it does when none was given.
  const auto expected = expected_local_ip ? platform::SocketAddress::parse_ip(*expected_local_ip) : std::nullopt;

  // A failure here is only recorded; the connect is attempted all the same.
  if (const auto source = route_source(*target)) {
    result.routeSourceAddress = source->ip_text();
    if (expected) result.routeAccurate = source->same_ip(*expected);
  } else {
    auto failure = describe(source.error());
    result.routeErrorKind = std::move(failure.kind);
    result.routeErrorCode = failure.code;
    result.routeErrorMessage = std::move(failure.message);
  }

  // The callback may run after this function has returned, so it holds its own share of the clock.
  std::shared_ptr<const platform::Clock> clock = host_platform->clock;
  // Taken after the route lookup, so elapsedMs covers the connect alone, without queueing or the
  // lookup.
  const auto start = clock->steady_now();
  // Counts everything since the call, the route lookup included, and is held at zero should
  // called_at lie after start.
  const auto queued = std::max(start - called_at, platform::SteadyTime::duration::zero());
  // With a limit of 3000 ms, 400 ms already spent leave 2600 ms; 3500 ms spent leave zero, not a
  // negative wait.
  const auto left = std::max(std::chrono::milliseconds(timeout_ms) - queued, platform::SteadyTime::duration::zero());
  auto ended = [clock, start, result = std::move(result), answer = std::move(answer)](
                   std::expected<platform::TcpStream, platform::SocketError> connection) mutable {
    // Rounds down to whole milliseconds, so 12.9 ms is reported as 12.
    result.elapsedMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now() - start).count());
    if (connection) {
      result.reachable = true;
      // The local end is read while the connection is still open. If that fails, the port still
      // counts as reachable and localAddress stays null.
      if (const auto local = connection->local_address()) result.localAddress = local->to_text();
      connection->close();
    } else {
      auto failure = describe(connection.error());
      result.errorKind = std::move(failure.kind);
      result.errorCode = failure.code;
      result.errorMessage = std::move(failure.message);
    }
    answer(std::move(result));
  };
  // Rounds up, so a remainder of 0.4 ms waits 1 ms instead of none.
  waits->connect(*target, std::chrono::ceil<std::chrono::milliseconds>(left), std::move(ended));
}

}  // namespace tarvelix::network
