// The network-quality measurement: run, and cancel the running one.

#include "app/answer.h"
#include "app/argument_types.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "network_quality/network_quality_state.h"
#include "network_quality/network_quality_test.h"
#include "platform/platform.h"
#include "telemetry/operation_records.h"

namespace tarvelix::app {
namespace {

using network_quality::NetworkQualityState;

void native_network_quality_test(shell::Invocation invocation) {
  Arguments args(invocation);
  auto options = args.required("options", arg::network_quality_options);
  if (!options) return answer(invocation.responder, std::unexpected(std::move(options.error())));
  auto channel = args.channel("onProgress");
  if (!channel) return answer(invocation.responder, std::unexpected(std::move(channel.error())));
  auto state = managed<NetworkQualityState>(invocation, "state");
  if (!state) return answer(invocation.responder, std::unexpected(std::move(state.error())));
  auto host = managed<platform::Platform>(invocation, "platform");
  if (!host) return answer(invocation.responder, std::unexpected(std::move(host.error())));
  auto context = args.optional("logContext", arg::log_context);
  if (!context) return answer(invocation.responder, std::unexpected(std::move(context.error())));

  network_quality::ProbeEnvironment environment;
  environment.clock = (*host)->clock;
  network_quality::ProgressSink progress = [channel = *channel](const core::Json& message) {
    return channel->send(message);
  };
  answer(invocation.responder,
         telemetry::run_native_operation("native_network_quality_test", std::move(*context), [&] {
           return network_quality::run_network_quality_test(*options, progress, **state, core::current_log_context(),
                                                            std::move(environment));
         }));
}

void native_network_quality_cancel(shell::Invocation invocation) {
  Arguments args(invocation);
  auto state = managed<NetworkQualityState>(invocation, "state");
  if (!state) return answer(invocation.responder, std::unexpected(std::move(state.error())));
  auto context = args.optional("logContext", arg::log_context);
  if (!context) return answer(invocation.responder, std::unexpected(std::move(context.error())));
  auto cancelled = telemetry::run_native_operation("native_network_quality_cancel", std::move(*context),
                                                   [&] { return network_quality::cancel(**state); });
  if (!cancelled) return answer(invocation.responder, std::unexpected(std::move(cancelled.error())));
  answer(invocation.responder, Json(*cancelled));
}

}  // namespace

std::vector<Command> network_quality_commands() {
  return {
      {"native_network_quality_cancel", Kind::Sync, native_network_quality_cancel},
      {"native_network_quality_test", Kind::Async, native_network_quality_test},
  };
}

}  // namespace tarvelix::app
