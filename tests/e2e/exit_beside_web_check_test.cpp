// The shell page's web-package check hung at the host's end, with the API
// server accepting and never answering and with its address dropping
// packets: the process is gone within 3 s of exit_app and of the input's end.
// The program runs in a network namespace of its own (see CMakeLists.txt),
// where the fixed API port is its alone.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "e2e/host_process.h"
#include "support/eventually.h"
#include "support/fake_api_server.h"
#include "support/hung_api_server.h"
#include "support/network_namespace.h"

namespace tarvelix::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kCheckPath = "/web/web-version/checkUpdate";

bool stored(const HostFolders& folders, const std::string& event) {
  for (const auto& record : stored_record_bodies(folders.data)) {
    if (record.value("event", "") == event) return true;
  }
  return false;
}

TEST(ExitBesideWebCheck, TheHostIsGoneWithinThreeSecondsOfItsEnd) {
  ASSERT_TRUE(test_support::in_own_network_namespace());
  for (const bool dropped : {false, true}) {
    for (const bool by_exit_app : {false, true}) {
      SCOPED_TRACE(std::string(dropped ? "packets dropped" : "server silent") + ", " +
                   (by_exit_app ? "exit_app" : "end of input"));
      const test_support::HungApiServer hung(dropped, test_support::kFixedApiPort, kCheckPath);
      ASSERT_TRUE(hung.made()) << "cannot route the API port to nowhere";
      const test_support::FakeApiServer* api = hung.server();
      HostFolders folders("exit-web-check");
      HostProcess host(test_host(), folders);
      ASSERT_TRUE(start_telemetry(host));
      host.send(R"({"id":1,"cmd":"start_bootstrap","args":{}})");
      ASSERT_EQ(host.answer(1).value()["ok"], nullptr);
      ASSERT_TRUE(test_support::eventually([&] { return stored(folders, "startup.runtime.web.check.started"); }));
      if (api) {
        ASSERT_TRUE(test_support::eventually([&] {
          for (const auto& request : api->requests()) {
            if (request.path == kCheckPath) return true;
          }
          return false;
        }));
      }

      const auto ending = Clock::now();
      if (by_exit_app) {
        host.send(R"({"id":2,"cmd":"exit_app","args":{}})");
      } else {
        host.close_input();
      }
      EXPECT_EQ(host.wait_exit(10s), 0);
      EXPECT_LT(Clock::now() - ending, 3s);
      EXPECT_FALSE(stored(folders, "startup.runtime.navigate.started")) << "the cut run went on";
    }
  }
}

}  // namespace
}  // namespace tarvelix::e2e
