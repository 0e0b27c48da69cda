#pragma once
// A test whose real peer (an X server, the SoftEther client) cannot run here
// skips; on CI (CI=true), where every peer is installed, it fails instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarvelix::test_support {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tarvelix::test_support

// Ends the test (or its SetUp) saying `reason`: skipped, or failed under CI=true.
#define TARVELIX_SKIP_OR_FAIL(reason)                                                \
  do {                                                                               \
    const std::string tarvelix_missing_peer_ = (reason);                             \
    if (::tarvelix::test_support::running_in_ci()) FAIL() << tarvelix_missing_peer_; \
    GTEST_SKIP() << tarvelix_missing_peer_;                                          \
  } while (false)
