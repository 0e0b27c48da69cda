// The host's end with calls in flight that wait on a peer that never
// answers: after the input's end or exit_app, the process is gone within
// 3 s, and the answers made before went out.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/host_process.h"
#include "support/loopback_listener.h"

namespace tarvelix::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kProbes = 200;

std::string probe_line(int id, std::uint16_t port) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"native_tcp_port_probe","args":{"host":"127.0.0.1","port":)" +
         std::to_string(port) + R"(,"timeoutMs":10000}})";
}

TEST(ExitInFlight, TheHostIsGoneWithinThreeSecondsWhateverWaits) {
  test_support::LoopbackListener silent(0);
  ASSERT_TRUE(silent.ok() && silent.fill()) << "cannot fill a loopback listener's accept queue";
  for (const bool by_exit_app : {false, true}) {
    SCOPED_TRACE(by_exit_app ? "exit_app" : "end of input");
    HostFolders folders("exit-in-flight");
    HostProcess host(test_host(), folders);
    ASSERT_TRUE(start_telemetry(host));
    for (int id = 1; id <= kProbes; ++id) host.send(probe_line(id, silent.port()));
    // A quick call beside them is answered while they wait.
    host.send(R"({"id":500,"cmd":"native_service_query","args":{"name":"Missing"}})");
    ASSERT_TRUE(host.answer(500, 1s).has_value());

    if (by_exit_app) host.send(R"({"id":501,"cmd":"exit_app","args":{}})");
    const auto ending = Clock::now();
    if (by_exit_app) {
      const auto answered = host.answer(501);
      ASSERT_TRUE(answered.has_value());
      EXPECT_EQ((*answered)["ok"], nullptr);
    } else {
      host.close_input();
    }
    EXPECT_EQ(host.wait_exit(10s), 0);
    EXPECT_LT(Clock::now() - ending, 3s);
  }
}

}  // namespace
}  // namespace tarvelix::e2e
