/*
 * Runs the default-adapter query on a named worker thread and reduces its result to one yes or no.
 */
#include "network/wifi_check.h"

#include "network/default_internet_adapter.h"
#include "network/warn_record.h"
#include "telemetry/native_worker.h"

namespace tarvelix::network {

std::expected<bool, telemetry::NoErrorValue> is_wifi(const platform::Platform& platform,
                                                     telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
                                                     std::string_view command) {
  const auto adapter = telemetry::run_worker_on_named_thread(
      runtime, command, [&] { return query_default_internet_adapter(platform, telemetry); });
  if (!adapter) {
    warn_record(telemetry, "native.common.common.query.default.internet.adapter.type.failed",
                "[COMMON] query default internet adapter type failed: " + adapter.error());
    return false;
  }
  // The query can succeed without finding a default adapter; that also answers false, but leaves
  // no warning, unlike the failure above.
  return adapter->has_value() && (*adapter)->isWireless;
}

}  // namespace tarvelix::network
