// The network-quality measurement: run, cancel the running one, and the
// default internet adapter it measures over.

#include "app/command_declaration.h"
#include "network_quality/detection_run.h"
#include "network_quality/network_quality_context.h"
#include "network_quality/network_quality_state.h"
#include "network_quality/options.h"
#include "platform/platform.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using network_quality::NetworkQualityState;

// The runtime comes first although params lists it last, because what the host lends precedes
// decoded values. The platform comes through state, so it stays in its listed place as a
// shared_ptr.
auto native_network_quality_test(core::TaskRuntime& runtime, network_quality::Options options,
                                 std::shared_ptr<shell::Channel> on_progress,
                                 std::shared_ptr<NetworkQualityState> state, std::shared_ptr<platform::Platform> host) {
  network_quality::ProbeEnvironment environment;
  // Only the clock is taken from the host; the rest of the environment keeps its defaults.
  environment.clock = host->clock;
  // The sink owns its share of the channel, so progress can be sent for as long as a copy of the
  // sink exists.
  network_quality::ProgressSink progress = [channel = std::move(on_progress)](const core::Json& message) {
    return channel->send(message);
  };
  return network_quality::run_network_detection(runtime, options, progress, *state, core::current_log_context(),
                                                std::move(environment));
}

auto native_network_quality_cancel(std::shared_ptr<NetworkQualityState> state) {
  return network_quality::cancel(*state);
}

}  // namespace

// Cancel is sync so that it runs at once on the receiving thread; on the network_probes lane it
// could wait behind the very run it is to stop.
std::vector<Command> network_quality_commands() {
  // Managed state is looked up by type, so the test and cancel reach the same NetworkQualityState;
  // the text only names it when missing.
  const auto probe = state<NetworkQualityState>("state");
  const auto probes = in_lane(core::Lane::network_probes);
  return {
      operation("native_network_quality_cancel", Kind::sync, params(probe), native_network_quality_cancel),
      operation("native_network_quality_context", Kind::async, probes,
                params(whole_platform(), host_telemetry(), host_runtime()), network_quality::network_quality_context),
      operation("native_network_quality_test", Kind::async, probes,
                params(required<network_quality::decode_options>("options"), channel("onProgress"), probe,
                       state<platform::Platform>("platform"), host_runtime()),
                native_network_quality_test),
  };
}

}  // namespace tarvelix::app
