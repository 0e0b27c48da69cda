#pragma once
// One measurement from start to end: checks, resolution, the socket, the
// measuring phase and the result. Blocks its thread for at most the round
// time plus the resolver's own time and one last receive wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "network_quality/measurement.h"
#include "network_quality/options.h"
#include "network_quality/probe_error.h"
#include "network_quality/probe_progress.h"
#include "network_quality/probe_result.h"
#include "platform/clock.h"
#include "platform/sockets/resolver.h"

namespace tarvelix::network_quality {

// Every address of the reflector's name, or why there is none.
using Resolver = std::function<std::expected<std::vector<platform::SocketAddress>, platform::SocketError>(
    const std::string& host, std::uint16_t port)>;

// What a run takes from the machine; tests replace parts of it.
struct ProbeEnvironment {
  Resolver resolve = platform::resolve_host;
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
};

std::expected<NetworkQualityResult, ProbeError> run_network_quality_probe(const Options& options,
                                                                          std::string_view key_text, CancelFlag& cancel,
                                                                          const ProgressSink& progress,
                                                                          const ProbeEnvironment& environment = {});

}  // namespace tarvelix::network_quality
