#pragma once
// The runtime configuration written into the package's start page, where
// the web interface finds it in place of "__APP_RUNTIME_CONFIG__".

#include <expected>
#include <string>
#include <string_view>

#include "core/runtime_config.h"

namespace tarvelix::web_runtime {

inline constexpr std::string_view kRuntimeConfigPlaceholder = "__APP_RUNTIME_CONFIG__";

// Compact JSON of all 14 keys with every "<" written as "\u003c", so that no
// value can close the script element that holds it.
std::string runtime_config_script_text(const core::RuntimeConfig& config);

// Replaces every placeholder in `page`. Errors: the UTF-8 decoding error
// ("invalid utf-8 sequence of 1 bytes from index 5") and "runtime config
// placeholder is missing".
std::expected<std::string, std::string> insert_runtime_config(std::string_view page, const core::RuntimeConfig& config);

}  // namespace tarvelix::web_runtime
