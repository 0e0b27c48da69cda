#pragma once
// Limits and trust of the two requests of a refresh run (version check and
// package download). The defaults are the product's; tests point the trust
// store at their own certificate.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvelix::web_runtime {

struct FetchSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  // A server that sends nothing for this long ends the request.
  std::chrono::milliseconds idle_timeout{30'000};
  // Larger packages are refused, declared or not.
  std::uint64_t max_package_bytes = 1ULL << 30;
  // Certificates trusted in place of the system's store.
  std::optional<std::filesystem::path> ca_bundle;
};

}  // namespace tarvelix::web_runtime
