#pragma once
// The web interface runtime object: made once at start-up, shared by the
// managed state, the private scheme handler and the refresh task.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/poison_mutex.h"
#include "core/runtime_config.h"
#include "platform/clock.h"
#include "shell/shell.h"
#include "web_runtime/bootstrap_state.h"
#include "web_runtime/fetch_settings.h"
#include "web_runtime/legacy_storage_payload.h"

namespace tarvelix::web_runtime {

struct WebRuntime {
  core::RuntimeConfig config;
  std::string cacheKey;  // 16 lower-case hexadecimal digits
  std::string scheme;    // "app" + cacheKey
  core::PoisonMutex<BootstrapState> bootstrap;
  core::PoisonMutex<std::optional<std::filesystem::path>> cacheRoot;
  core::PoisonMutex<std::optional<std::filesystem::path>> markerPath;
  core::PoisonMutex<std::optional<LegacyStoragePayload>> staged;
  std::atomic<bool> running{false};
  // Set before the first refresh run; read by every run.
  FetchSettings fetch;
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();  // the runs' durations

  explicit WebRuntime(core::RuntimeConfig runtime_config);
};

// First 16 hex digits of SHA-256("tarvelix_" + region + "_" + "b"|"c").
std::string cache_key_for(const core::RuntimeConfig& config);

std::shared_ptr<WebRuntime> create_web_runtime(core::RuntimeConfig config);

// Sets the cache root (<app local data>/<cacheKey>) and the marker path
// (<cache root>/.m). Errors: the path resolver's text, "cache path lock
// poisoned", "marker path lock poisoned".
std::expected<void, std::string> init_cache_paths(shell::Shell& app, WebRuntime& runtime);

}  // namespace tarvelix::web_runtime
