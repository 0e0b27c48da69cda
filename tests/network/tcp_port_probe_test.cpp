// The TCP port probe against real sockets: listeners on the loopback
// addresses, and an on-link address that nobody answers on a veth pair in
// this test program's own network namespace.

#include "network/tcp_port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/sockets/connect_waits.h"
#include "support/host_harness.h"
#include "support/loopback_listener.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"

namespace tarvelix::network {
namespace {

using core::Json;

// A listening TCP socket on a loopback address and a free port.
class Listener {
 public:
  // The storage starts zeroed, so bind() gets port 0 and the kernel picks a free port;
  // getsockname() then writes that port back into the same storage. Failure does not throw:
  // callers that need a live listener check listening() first.
  explicit Listener(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& address = reinterpret_cast<sockaddr_in&>(storage);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof address;
    } else {
      auto& address = reinterpret_cast<sockaddr_in6&>(storage);
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      length = sizeof address;
    }
    // The chain stops at the first call that fails, so listening_ is true only when the socket is
    // bound, listening and its port is known. length goes in as the size for bind() and is reused
    // as the in-out size of getsockname().
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(fd_, 4) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
  }
  ~Listener() { close(); }
  // Resetting fd_ makes a second call do nothing. Without it the destructor, running after an
  // explicit close(), would close a descriptor number that may by then belong to something else.
  // port_ is kept, so a test can probe the port it has just closed.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::uint16_t port_ = 0;
};

// A platform with the system's clock, and the waits the probes share.
const std::shared_ptr<platform::Platform>& host_platform() {
  // Built once, on the first call. Tests take their start times from this clock and hand the same
  // platform to the probe, so both read one time base.
  static const auto made = [] {
    auto host = std::make_shared<platform::Platform>();
    host->clock = platform::make_system_clock();
    return host;
  }();
  return made;
}
const auto waits = std::make_shared<platform::ConnectWaits>();

// Turns the callback interface into a blocking call: the callback fulfils a promise and get()
// waits for it. There is no time limit here, so a probe that never called back would hang the
// test.
std::expected<TcpPortProbeResult, std::string> probe(std::string host, std::uint16_t port,
                                                     std::uint64_t timeout_ms = 1000,
                                                     std::optional<std::string> expected = std::nullopt) {
  std::promise<std::expected<TcpPortProbeResult, std::string>> answered;
  probe_tcp_port(std::move(host), port, timeout_ms, std::move(expected), host_platform(), waits,
                 host_platform()->clock->steady_now(), [&](auto answer) { answered.set_value(std::move(answer)); });
  return answered.get_future().get();
}

TEST(ProbeTcpPort, RefusesBadArgumentsInOrder) {
  const std::string bad_host = "invalid IP address syntax";
  struct Case {
    std::string host;
    std::uint16_t port;
    std::uint64_t timeout;
    std::string error;
  };
  // Names, surrounding blanks, brackets, scope ids, leading zeros, short forms and an attached
  // port are all refused, and the message repeats the host unchanged, including the leading blank.
  const Case cases[] = {
      {"localhost", 80, 1000, "invalid tcp probe host localhost: " + bad_host},
      {" 127.0.0.1", 80, 1000, "invalid tcp probe host  127.0.0.1: " + bad_host},
      {"[::1]", 80, 1000, "invalid tcp probe host [::1]: " + bad_host},
      {"fe80::1%2", 80, 1000, "invalid tcp probe host fe80::1%2: " + bad_host},
      {"010.0.0.1", 80, 1000, "invalid tcp probe host 010.0.0.1: " + bad_host},
      {"1.2.3", 80, 1000, "invalid tcp probe host 1.2.3: " + bad_host},
      {"256.0.0.1", 80, 1000, "invalid tcp probe host 256.0.0.1: " + bad_host},
      {"127.0.0.1:80", 80, 1000, "invalid tcp probe host 127.0.0.1:80: " + bad_host},
      {"::ffff:010.0.0.1", 80, 1000, "invalid tcp probe host ::ffff:010.0.0.1: " + bad_host},
      {"bad", 0, 50, "invalid tcp probe host bad: " + bad_host},
      {"127.0.0.1", 0, 50, "tcp probe port must be greater than zero"},
      {"127.0.0.1", 1, 99, "tcp probe timeout must be between 100 and 10000 ms: 99"},
      {"127.0.0.1", 1, 10001, "tcp probe timeout must be between 100 and 10000 ms: 10001"},
  };
  for (const auto& [host, port, timeout, error] : cases) {
    EXPECT_EQ(probe(host, port, timeout), std::unexpected(error)) << host;
  }
  // Accepted forms and both ends of the limit.
  Listener closed(AF_INET);
  // The closed port refuses at once on loopback, so even the 10000 ms case ends quickly.
  closed.close();
  for (const auto& [host, timeout] : {std::pair<std::string, std::uint64_t>{"127.0.0.1", 100},
                                      {"127.0.0.1", 10000},
                                      {"::1", 100},
                                      {"::ffff:10.0.0.1", 100}}) {
    // True means only that the arguments were accepted and an answer came back; the port need not
    // be reachable for that.
    EXPECT_TRUE(probe(host, closed.port(), timeout)) << host;
  }
}

TEST(ProbeTcpPort, OpenAndRefusedPortsOnLoopback) {
  Listener open(AF_INET);
  ASSERT_TRUE(open.listening());
  const auto reached = probe("127.0.0.1", open.port(), 1000, "127.0.0.1");
  ASSERT_TRUE(reached);
  Json answer = *reached;
  // The local port and the elapsed time differ from run to run. The address is checked by its
  // prefix, then both are overwritten with fixed values so that the rest can be compared as one
  // exact text.
  const auto local = answer["localAddress"].get<std::string>();
  EXPECT_TRUE(local.starts_with("127.0.0.1:")) << local;
  answer["localAddress"] = "<local>";
  answer["elapsedMs"] = 0;
  // The full text fixes the key order and shows that fields without a value are written as null,
  // not left out.
  EXPECT_EQ(answer.dump(), R"({"host":"127.0.0.1","port":)" + std::to_string(open.port()) +
                               R"(,"reachable":true,"elapsedMs":0,"localAddress":"<local>",)"
                               R"("expectedLocalAddress":"127.0.0.1","routeSourceAddress":"127.0.0.1",)"
                               R"("routeAccurate":true,"routeErrorKind":null,"routeErrorCode":null,)"
                               R"("routeErrorMessage":null,"errorKind":null,"errorCode":null,"errorMessage":null})");

  // From here the same port has no listener, so the next probe is refused.
  open.close();
  // An expected address that is no IP literal is repeated, not compared.
  const auto refused = probe("127.0.0.1", open.port(), 1000, "my laptop");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->reachable);
  EXPECT_EQ(refused->localAddress, std::nullopt);
  EXPECT_EQ(refused->expectedLocalAddress, "my laptop");
  // No value, as opposed to false: without a literal to compare, the route is neither right nor
  // wrong. The route's source address is still reported, even though the connection failed.
  EXPECT_EQ(refused->routeAccurate, std::nullopt);
  EXPECT_EQ(refused->routeSourceAddress, "127.0.0.1");
  EXPECT_EQ(refused->errorKind, "connection-refused");
  // Code and message are in their Windows form, although the socket that was refused is a Linux
  // one.
  EXPECT_EQ(refused->errorCode, 10061);
  EXPECT_EQ(refused->errorMessage,
            "No connection could be made because the target machine actively refused it. (os error 10061)");
}

TEST(ProbeTcpPort, Ipv6LoopbackAndAnExpectedAddressOfTheOtherFamily) {
  Listener open(AF_INET6);
  // The listener is the check for IPv6 support: if it cannot be set up on ::1, there is nothing to
  // probe.
  if (!open.listening()) GTEST_SKIP() << "no IPv6 loopback in this namespace";
  const auto reached = probe("::1", open.port(), 1000, "127.0.0.1");
  ASSERT_TRUE(reached);
  EXPECT_TRUE(reached->reachable);
  // An IPv6 address is put in brackets to keep its own colons apart from the one before the port.
  EXPECT_TRUE(reached->localAddress->starts_with("[::1]:")) << *reached->localAddress;
  EXPECT_EQ(reached->routeSourceAddress, "::1");
  EXPECT_EQ(reached->routeAccurate, false);

  // The listener is bound to ::1 only, but this does not matter: the route is judged whether or
  // not the connection succeeds, and only that judgement is checked.
  const auto v4 = probe("127.0.0.1", open.port(), 1000, "::1");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->routeAccurate, false);
  // Only bytes count, so the mapped form is another address.
  EXPECT_EQ(probe("127.0.0.1", open.port(), 1000, "::ffff:127.0.0.1")->routeAccurate, false);
}

// The limit counts from the call: a probe that queued for most of it
// waits only what is left, and probes wait together, not one by one.
TEST(ProbeTcpPort, TheLimitCountsFromTheCallAndProbesWaitTogether) {
  test_support::LoopbackListener silent(0);
  // With its accept queue full, the listener leaves new connection attempts unanswered, so a probe
  // on loopback can run into its timeout.
  if (!silent.ok() || !silent.fill()) TARVELIX_SKIP_OR_FAIL("cannot fill a loopback listener's accept queue");
  const auto& clock = *host_platform()->clock;
  std::promise<std::expected<TcpPortProbeResult, std::string>> late;
  // The start lies 900 ms back and the limit is 1000 ms, so about 100 ms of waiting remain.
  probe_tcp_port("127.0.0.1", silent.port(), 1000, std::nullopt, host_platform(), waits,
                 clock.steady_now() - std::chrono::milliseconds(900),
                 [&](auto answer) { late.set_value(std::move(answer)); });
  const auto answer = late.get_future().get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->errorKind, "timeout");
  // A probe that waited the full limit, or that counted the 900 ms of queueing as elapsed, would
  // report about 1000 here.
  EXPECT_LT(answer->elapsedMs, 900u);

  const auto sent = clock.steady_now();
  std::vector<std::future<std::expected<TcpPortProbeResult, std::string>>> answers;
  // The vector gets its full size up front and never grows, because the callbacks keep references
  // to its elements; a reallocation would leave them dangling.
  std::vector<std::promise<std::expected<TcpPortProbeResult, std::string>>> promises(300);
  for (auto& promise : promises) {
    answers.push_back(promise.get_future());
    probe_tcp_port("127.0.0.1", silent.port(), 300, std::nullopt, host_platform(), waits, clock.steady_now(),
                   [&promise](auto outcome) { promise.set_value(std::move(outcome)); });
  }
  for (auto& each : answers) EXPECT_EQ(each.get()->errorKind, "timeout");
  // One after another, 300 probes of 300 ms would take 90 seconds. The bound allows a single limit
  // plus one second of slack.
  EXPECT_LT(clock.steady_now() - sent, std::chrono::milliseconds(300 + 1000));
}

// Several codes can share a word, as 10060, 1460 and 15403 do for timeout, and codes without a
// word of their own become "other". No code at all also means timeout, since a probe that reaches
// its own limit has no system error to show.
TEST(IoErrorKindText, WordsByWindowsCode) {
  const std::pair<std::optional<std::uint32_t>, std::string_view> cases[] = {
      {10013, "access-denied"},
      {5, "access-denied"},
      {10049, "address-not-available"},
      {10051, "network-unreachable"},
      {10060, "timeout"},
      {1460, "timeout"},
      {15403, "timeout"},
      {std::nullopt, "timeout"},
      {10061, "connection-refused"},
      {10065, "host-unreachable"},
      {1231, "other"},
      {1232, "other"},
      {10004, "other"},
      {10048, "other"},
      {10054, "other"},
  };
  // The 0 only labels a failed case that has no code; it is not passed to the function.
  for (const auto& [code, word] : cases) EXPECT_EQ(io_error_kind_text(code), word) << code.value_or(0);
}

TEST(ProbeTcpPort, SilentOnLinkAddressTimesOutThenIsUnreachableAndNoRouteIsReported) {
  // The test creates network interfaces, so it must not run in a namespace shared with the
  // machine.
  if (!test_support::in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("not in a private network namespace");
  // Kept in a static so the commands run once per process: on a repeated run, adding tv0 again
  // would fail because the name is taken. The chain stops at the first command that fails.
  static const bool made = [] {
    return std::system(
               "ip link add tv0 type veth peer name tv1 && ip addr add 10.77.0.1/24 dev tv0 && "
               "ip link set tv0 up && ip link set tv1 up") == 0;
  }();
  if (!made) TARVELIX_SKIP_OR_FAIL("cannot make a veth pair here");

  const auto silent = probe("10.77.0.2", 80, 300, "10.77.0.1");
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->reachable);
  EXPECT_EQ(silent->errorKind, "timeout");
  // The probe's own limit ended the wait, so there is no system code, only the kind and a message.
  EXPECT_EQ(silent->errorCode, std::nullopt);
  EXPECT_EQ(silent->errorMessage, "connection timed out");
  EXPECT_GE(silent->elapsedMs, 300u);
  EXPECT_EQ(silent->routeSourceAddress, "10.77.0.1");
  EXPECT_EQ(silent->routeAccurate, true);

  // With a longer limit the neighbour lookup gives up first.
  const auto unreachable = probe("10.77.0.3", 80, 10000);
  ASSERT_TRUE(unreachable);
  // This time the system itself reports the failure, so the answer carries a code, unlike the
  // timeout above.
  EXPECT_EQ(unreachable->errorKind, "host-unreachable");
  EXPECT_EQ(unreachable->errorCode, 10065);
  EXPECT_EQ(unreachable->errorMessage, "A socket operation was attempted to an unreachable host. (os error 10065)");

  const auto no_route = probe("10.78.0.1", 80, 300);
  ASSERT_TRUE(no_route);
  EXPECT_EQ(no_route->routeSourceAddress, std::nullopt);
  EXPECT_EQ(no_route->routeAccurate, std::nullopt);
  EXPECT_EQ(no_route->routeErrorKind, "network-unreachable");
  EXPECT_EQ(no_route->routeErrorCode, 10051);
  EXPECT_EQ(no_route->routeErrorMessage,
            "A socket operation was attempted to an unreachable network. (os error 10051)");
  EXPECT_EQ(no_route->errorKind, "network-unreachable");
  EXPECT_EQ(no_route->errorCode, 10051);
}

TEST(NativeTcpPortProbeCommand, AnswersThroughTheHostWithItsRecords) {
  test_support::Host host;
  // The last check counts log records, so the test goes on only once the store is reported ready.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  Listener closed(AF_INET);
  closed.close();
  const Json answer =
      host.call("native_tcp_port_probe", {{"host", "127.0.0.1"}, {"port", closed.port()}, {"timeoutMs", 500}});
  ASSERT_TRUE(answer["ok"].is_object()) << answer;
  // A refused connection is a result of the probe and comes back under "ok"; only bad arguments,
  // as in the second call, come back under "err".
  EXPECT_EQ(answer["ok"]["errorKind"], "connection-refused");
  // An argument left out of the call shows up as null in the answer.
  EXPECT_EQ(answer["ok"]["expectedLocalAddress"], nullptr);
  const Json refused = host.call("native_tcp_port_probe", {{"host", "127.0.0.1"}, {"port", 0}, {"timeoutMs", 500}});
  ASSERT_TRUE(refused["err"].is_object()) << refused;
  EXPECT_EQ(refused["err"]["original"], "tcp probe port must be greater than zero");
  EXPECT_TRUE(refused["err"]["error_id"].is_string()) << refused;
  // Not a query: each call has its start record.
  EXPECT_EQ(host.records("native.native_tcp_port_probe.started", 2).size(), 2u);
}

}  // namespace
}  // namespace tarvelix::network
