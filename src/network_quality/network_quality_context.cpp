#include "network_quality/network_quality_context.h"

#include "network/command_frame.h"
#include "network/default_internet_adapter.h"

namespace tarvelix::network_quality {

std::expected<core::Json, std::string> network_quality_context(std::shared_ptr<platform::Platform> platform) {
  const auto adapter = network::run_in_named_thread(
      "network-quality-context", [platform] { return network::query_default_internet_adapter(*platform); });
  if (!adapter) return std::unexpected(adapter.error());
  if (!adapter->has_value()) return core::Json(nullptr);
  return network::default_adapter_to_value(**adapter);
}

}  // namespace tarvelix::network_quality
