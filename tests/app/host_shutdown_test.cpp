// Ending the in-process host while asynchronous work still runs: every call
// is answered (or dropped) by its command before the shell goes, and work
// that outlives the run finds nothing freed (AddressSanitizer checks that).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/host_context.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/fake_api_server.h"
#include "support/held_answers.h"
#include "support/host_harness.h"
#include "support/loopback_listener.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

using core::Json;
using test_support::Host;

// A UDP port on the loopback interface that receives and never answers, so
// a measurement against it waits for its replies.
class SilentUdpPort {
 public:
  SilentUdpPort() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback UDP socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentUdpPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Whether a datagram has arrived (and waits unread).
  bool reached() const {
    pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&readable, 1, 0) == 1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

Json answer_line(const std::vector<Json>& lines, int id) {
  for (const auto& line : lines)
    if (line.value("id", Json()) == id) return line;
  return nullptr;
}

TEST(HostShutdown, RunningMeasurementIsCancelledAndAnsweredBeforeTheShellGoes) {
  SilentUdpPort silent;
  Host host;
  // The longest round the options allow: 12 s of sending and waiting.
  const Json options = {{"host", "127.0.0.1"}, {"port", silent.port()},   {"count", 600},           {"batchSize", 1},
                        {"batchWaitMs", 19},   {"responsesWaitMs", 5000}, {"roundTimeoutMs", 12000}};
  const int id =
      host.send_call("native_network_quality_test", {{"options", options}, {"onProgress", {{"__channel__", 1}}}});
  // Sending, so past the name's resolution: the stop ends a measurement.
  ASSERT_TRUE(test_support::eventually([&] { return silent.reached(); }));
  host.stop();

  const Json answer = answer_line(host.lines(), id);
  ASSERT_FALSE(answer.is_null()) << "the measurement's call went unanswered";
  // Stopped by the host, not by its round's end (12 s away).
  EXPECT_EQ(answer.at("ok").at("status"), "cancelled") << answer;
}

// A run waiting on a server that accepts and never answers is cut by the
// host's end: the end does not wait for the server, and the cut run leaves
// the page as it was (no fallback to the "error" state).
TEST(HostShutdown, RefreshRunInProgressIsCutBeforeTheShellGoes) {
  test_support::FakeApiServer api;
  test_support::HeldAnswers held;
  api.route("GET", "/web/web-version/checkUpdate", held.handler());
  test_support::HostOptions options;
  options.config.baseApiUrl = api.base_url();
  Host host(std::move(options));
  EXPECT_EQ(host.call("start_bootstrap"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(test_support::eventually([&] { return !api.requests().empty(); }));
  const auto stopping = std::chrono::steady_clock::now();
  host.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));

  EXPECT_FALSE(host.web_runtime().running.load());
  const auto states = host.events("bootstrap-state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["kind"], "checking");
}

// A probe that outlasts the run's grace for calls in flight (its peer never
// answers the handshake): it still answers, into an output that is there.
TEST(HostShutdown, ACallRunningPastTheGraceIsAnsweredBeforeTheShellGoes) {
  test_support::LoopbackListener silent(0);
  if (!silent.ok() || !silent.fill()) GTEST_SKIP() << "cannot fill a loopback listener's accept queue";
  Host host;
  const int id =
      host.send_call("native_tcp_port_probe", {{"host", "127.0.0.1"}, {"port", silent.port()}, {"timeoutMs", 1500}});
  host.stop();

  const Json answer = answer_line(host.lines(), id);
  ASSERT_FALSE(answer.is_null()) << "the probe's call went unanswered";
  EXPECT_EQ(answer.at("ok").at("errorKind"), "timeout") << answer;
}

TEST(HostShutdown, NoBackgroundWorkStartsOnceStopped) {
  Host host;
  host.stop();
  EXPECT_FALSE(host.context().work.spawn([](std::stop_token) {}));
  EXPECT_FALSE(host.context().shell->with([](shell::Shell&) {}));
}

}  // namespace
}  // namespace tarvelix::app
