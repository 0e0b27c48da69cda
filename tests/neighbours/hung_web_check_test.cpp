// The shell page's web-package check hung on the API server (one that
// accepts and never answers, and an address that drops packets) beside
// quick calls of other kinds: those answer within a second, and the run
// ends within 3 s of exit_app and of the input's end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/dropped_port.h"
#include "support/eventually.h"
#include "support/fake_api_server.h"
#include "support/held_answers.h"
#include "support/host_harness.h"
#include "support/network_namespace.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kDroppedPort = 47999;

TEST(StalledNeighbours, AHungWebPackageCheckHoldsNeitherCallsNorTheEnd) {
  ASSERT_TRUE(in_own_network_namespace());
  for (const bool dropped : {false, true}) {
    for (const bool by_exit_app : {false, true}) {
      SCOPED_TRACE(std::string(dropped ? "packets dropped" : "server silent") + ", " +
                   (by_exit_app ? "exit_app" : "end of input"));
      std::optional<FakeApiServer> api;
      HeldAnswers held;
      std::unique_ptr<DroppedLoopbackPort> drop;
      HostOptions options;
      if (dropped) {
        drop = std::make_unique<DroppedLoopbackPort>(kDroppedPort);
        ASSERT_TRUE(drop->made()) << "cannot route the port to nowhere";
        options.config.baseApiUrl = "http://127.0.0.1:" + std::to_string(kDroppedPort);
      } else {
        api.emplace();
        api->route("GET", "/web/web-version/checkUpdate", held.handler());
        options.config.baseApiUrl = api->base_url();
      }
      Host host(std::move(options));
      ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
      ASSERT_TRUE(host.wait_for_store());
      ASSERT_EQ(host.call("start_bootstrap"), Json({{"ok", nullptr}}));
      ASSERT_EQ(host.records("startup.runtime.web.check.started", 1).size(), 1u);

      for (const char* quick : {"get_bootstrap_state", "native_service_query"}) {
        const auto sent = Clock::now();
        EXPECT_TRUE(host.call(quick, {{"name", "Missing"}}).contains("ok")) << quick;
        EXPECT_LT(Clock::now() - sent, 1s) << quick;
      }
      EXPECT_TRUE(host.web_runtime().running.load()) << "the check did not hang";

      const auto ending = Clock::now();
      if (by_exit_app) host.send_call("exit_app");
      host.stop();
      EXPECT_LT(Clock::now() - ending, 3s);
      EXPECT_FALSE(host.web_runtime().running.load());
    }
  }
}

}  // namespace
}  // namespace tarvelix::test_support
