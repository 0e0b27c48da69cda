#pragma once
// Texts built into the program from files named by build settings. They are
// generated into the built-in settings libraries; an executable links either
// tarvelix_builtin_config (production files) or tarvelix_builtin_config_test.

#include <string_view>

namespace tarvelix::core {

// The runtime configuration file (TARVELIX_RUNTIME_CONFIG, or
// TARVELIX_TEST_RUNTIME_CONFIG for the test library).
std::string_view builtin_runtime_config_text();

// The secrets file (TARVELIX_SECRETS): a JSON object of texts, checked at build time.
std::string_view builtin_secrets_text();

}  // namespace tarvelix::core
