#include "web_runtime/web_runtime.h"

#include "core/digest.h"

namespace tarvelix::web_runtime {

WebRuntime::WebRuntime(core::RuntimeConfig runtime_config)
    : config(std::move(runtime_config)),
      cacheKey(cache_key_for(config)),
      scheme("app" + cacheKey),
      bootstrap(initial_bootstrap_state(config.brandName)) {}

std::string cache_key_for(const core::RuntimeConfig& config) {
  const std::string seed = "tarvelix_" + config.region + "_" + (config.clientMode == "business" ? "b" : "c");
  return core::to_hex_lower(core::sha256(core::as_bytes(seed))).substr(0, 16);
}

std::shared_ptr<WebRuntime> create_web_runtime(core::RuntimeConfig config) {
  return std::make_shared<WebRuntime>(std::move(config));
}

std::expected<void, std::string> init_cache_paths(shell::Shell& app, WebRuntime& runtime) {
  auto data_dir = app.resolve_path(shell::BaseDirectory::app_local_data);
  if (!data_dir) return std::unexpected(std::move(data_dir.error()));
  const std::filesystem::path cache_root = *data_dir / runtime.cacheKey;
  {
    auto root = runtime.cacheRoot.lock();
    if (!root) return std::unexpected(std::string("cache path lock poisoned"));
    **root = cache_root;
  }
  auto marker = runtime.markerPath.lock();
  if (!marker) return std::unexpected(std::string("marker path lock poisoned"));
  **marker = cache_root / ".m";
  return {};
}

}  // namespace tarvelix::web_runtime
