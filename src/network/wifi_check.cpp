#include "network/wifi_check.h"

#include "network/command_frame.h"
#include "network/default_internet_adapter.h"
#include "network/warn_record.h"

namespace tarvelix::network {

std::expected<bool, telemetry::NoErrorValue> is_wifi(std::shared_ptr<platform::Platform> platform) {
  const auto adapter =
      run_in_named_thread("is_wifi", [platform] { return query_default_internet_adapter(*platform); });
  if (!adapter) {
    warn_record("native.common.common.query.default.internet.adapter.type.failed",
                "[COMMON] query default internet adapter type failed: " + adapter.error());
    return false;
  }
  return adapter->has_value() && (*adapter)->isWireless;
}

}  // namespace tarvelix::network
