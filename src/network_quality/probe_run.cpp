#include "network_quality/probe_run.h"

#include "network_quality/options_validation.h"
#include "network_quality/probe_key.h"
#include "network_quality/probe_target.h"
#include "platform/sockets/udp_socket.h"

namespace tarvelix::network_quality {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSendTimeout{20};

ProbeError cancelled(const char* message) { return ProbeError{error_code::kCancelled, message}; }

struct ConnectedSocket {
  platform::UdpSocket socket;
  platform::SocketAddress local;
};

std::expected<ConnectedSocket, ProbeError> open_socket(const platform::SocketAddress& target) {
  auto socket = platform::UdpSocket::bind_wildcard(target.family());
  if (!socket) return std::unexpected(probe_error_from_io(error_code::kBindFailed, socket.error()));
  if (auto connected = socket->connect(target); !connected) {
    return std::unexpected(probe_error_from_io(error_code::kConnectFailed, connected.error()));
  }
  if (auto timeout = socket->set_send_timeout(kSendTimeout); !timeout) {
    return std::unexpected(probe_error_from_io(error_code::kSocketFailed, timeout.error()));
  }
  auto local = socket->local_address();
  if (!local) return std::unexpected(probe_error_from_io(error_code::kSocketFailed, local.error()));
  return ConnectedSocket{std::move(*socket), *local};
}

}  // namespace

std::expected<NetworkQualityResult, ProbeError> run_network_quality_probe(const Options& options,
                                                                          std::string_view key_text, CancelFlag& cancel,
                                                                          const ProgressSink& progress,
                                                                          const ProbeEnvironment& environment) {
  if (auto valid = validate_probe_options(options); !valid) return std::unexpected(valid.error());
  // Zeroed when it goes out of scope, on every way out.
  auto key = decode_probe_key(key_text);
  if (!key) return std::unexpected(key.error());

  platform::Clock& clock = *environment.clock;
  const SteadyInstant start = clock.steady_now();
  const SteadyInstant round_deadline = platform::saturating_add(start, milliseconds(options.roundTimeoutMs));
  if (cancel.load()) return std::unexpected(cancelled("Detection cancelled before resolving"));

  auto resolved = environment.resolve(options.host, options.port);
  if (!resolved) return std::unexpected(ProbeError{error_code::kDnsFailed, resolved.error().text()});
  const auto target = select_probe_address(*resolved);
  if (!target) return std::unexpected(ProbeError{error_code::kDnsFailed, "No usable unicast address resolved"});
  if (cancel.load()) return std::unexpected(cancelled("Detection cancelled during resolution"));
  if (clock.steady_now() >= round_deadline) {
    return std::unexpected(ProbeError{error_code::kRoundTimeout, "Name resolution exceeded the round deadline"});
  }

  auto connection = open_socket(*target);
  if (!connection) return std::unexpected(connection.error());

  const MeasurementPlan plan{options.count, options.batchSize, milliseconds(options.batchWaitMs),
                             milliseconds(options.responsesWaitMs), round_deadline};
  auto measurement = measure(connection->socket, plan, *key, cancel, progress, clock);
  if (!measurement) return std::unexpected(measurement.error());

  const RunEnding ending{cancel.load(), measurement->deadline_hit};
  return build_probe_result(std::move(measurement->counters), ending, *target, connection->local,
                            clock.steady_now() - start, options);
}

}  // namespace tarvelix::network_quality
