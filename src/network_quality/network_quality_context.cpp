/*
 * Runs the adapter query on a named worker thread and turns its outcome into JSON or an error
 * text.
 */
#include "network_quality/network_quality_context.h"

#include "network/default_internet_adapter.h"
#include "platform/platform.h"
#include "telemetry/native_worker.h"

namespace tarvelix::network_quality {

std::expected<core::Json, std::string> network_quality_context(const platform::Platform& platform,
                                                               telemetry::Telemetry& telemetry,
                                                               core::TaskRuntime& runtime) {
  const auto adapter = telemetry::run_worker_on_named_thread(
      runtime, "network-quality-context", [&] { return network::query_default_internet_adapter(platform, telemetry); });
  if (!adapter) return std::unexpected(adapter.error());
  // The result has two layers: the outer one fails with an error text, the inner one is empty when
  // there is no adapter, which is an answer and not a failure.
  if (!adapter->has_value()) return core::Json(nullptr);
  return network::default_adapter_to_value(**adapter);
}

}  // namespace tarvelix::network_quality
