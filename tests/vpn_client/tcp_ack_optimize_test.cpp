// TCP-ACK tuning against this machine's links: a veth pair in the test's own
// namespace whose ends are the connections "Ethernet 2" (with the default
// route) and "Tarvelix VPN", shown through the Linux-backed IP Helper,
// network list and connection objects, over a seeded registry. Only values
// that differ are written, each changed adapter's link really goes down and
// up again, and the records tell every failure while the page gets null.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/panic.h"
#include "core/panic_capture.h"
#include "network/forwarding_connections.h"
#include "network/linux_backed.h"
#include "platform/linux/adapter_view.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "support/veth_pair.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/tcp_ack_machine.h"
#include "vpn_client/tcp_ack_registry.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {
namespace {

using namespace tcp_ack_test;
using core::Json;
using platform::RegistryValue;
using test_support::client_config;
using test_support::Host;
using test_support::HostOptions;
using test_support::run_ip;
using test_support::StoredRecord;

const std::string kEthernetLink = "tka0";
const std::string kVpnLink = "tka1";

// `adapter_guid` gives the GUID without braces, while the interface keys are named with them. The
// same machine id and link name give the same GUID, so seeded keys and connection objects meet on
// it.
std::string braced_guid(const std::string& link) {
  return "{" + platform::adapter_guid(network::kLinuxSource.machine_id, link) + "}";
}

// The registry, noting every value write (refused ones too) and refusing
// those of one value name.
class WatchedRegistry final : public platform::Registry {
 public:
  // Everything but `write_value` passes straight to `base`, so reads see exactly what was seeded
  // or written.
  WatchedRegistry(std::shared_ptr<platform::Registry> base, std::string refused)
      : base_(std::move(base)), refused_(std::move(refused)) {}

  using Key = platform::RegistryKey;
  using Done = std::expected<void, platform::WindowsError>;

  Done open_key(const Key& key, platform::RegistryAccess access) const override { return base_->open_key(key, access); }
  Done create_key(const Key& key) override { return base_->create_key(key); }
  Done delete_key_tree(const Key& key) override { return base_->delete_key_tree(key); }
  std::expected<std::vector<std::string>, platform::WindowsError> list_subkeys(const Key& key) const override {
    return base_->list_subkeys(key);
  }
  std::expected<std::vector<platform::RegistryValueEntry>, platform::WindowsError> list_values(
      const Key& key) const override {
    return base_->list_values(key);
  }
  std::expected<RegistryValue, platform::WindowsError> read_value(const Key& key,
                                                                  std::string_view name) const override {
    return base_->read_value(key, name);
  }
  // The write is noted before it can be refused, so `writes()` shows attempts, not successes. The
  // lock covers the list alone and is released before the base registry is called.
  Done write_value(const Key& key, std::string_view name, const RegistryValue& value) override {
    {
      std::lock_guard lock(mutex_);
      // Keeps the last part of the key path: a path ending in "\{GUID}" with the name TCPNoDelay
      // is noted as "{GUID} TCPNoDelay". Without a backslash `rfind` gives npos, which plus one is
      // 0, so the whole path is kept.
      writes_.push_back(key.path.substr(key.path.rfind('\\') + 1) + " " + std::string(name));
    }
    // The refusal matches on the value name alone, so it hits both adapters' keys. The base
    // registry is not touched.
    if (name == refused_) return std::unexpected(platform::windows_errors::access_denied);
    return base_->write_value(key, name, value);
  }
  Done delete_value(const Key& key, std::string_view name) override { return base_->delete_value(key, name); }

  // "<braced guid> <value name>" of each write.
  std::vector<std::string> writes() const {
    // Returns a copy taken under the lock, since the writes can come from another thread than the
    // test's.
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::shared_ptr<platform::Registry> base_;
  std::string refused_;
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

struct ConnectionCall {
  std::string call;      // "disconnect <link>", ...
  bool link_up = false;  // the link's state when the call came
  // Taken from the steady clock, so that the gap between two calls can be measured as the length
  // of the pause.
  platform::SteadyTime at;
};

// The connection objects, noting each call on a connection with the state
// of its link at that moment; a disconnect of `failing_link` fails.
class WatchedConnections final : public network::ForwardingConnections {
 public:
  WatchedConnections(std::shared_ptr<platform::NetworkConnections> inner, std::string failing_link)
      : ForwardingConnections(std::move(inner)), failing_link_(std::move(failing_link)) {}

  std::expected<void, platform::ComError> set_proxy_blanket(const platform::Guid& connection) override {
    note("blanket", connection);
    return ForwardingConnections::set_proxy_blanket(connection);
  }
  // A call that is made to fail is still noted, but it is not forwarded, so the link stays up.
  std::expected<void, platform::ComError> disconnect(const platform::Guid& connection) override {
    if (note("disconnect", connection) == failing_link_) {
      // The code is cast because the error's field is a signed 32-bit number; the records show it
      // in hexadecimal behind the text "link refused".
      return std::unexpected(platform::ComError{static_cast<std::int32_t>(0x80004005), "link refused"});
    }
    return ForwardingConnections::disconnect(connection);
  }
  std::expected<void, platform::ComError> connect(const platform::Guid& connection) override {
    note("connect", connection);
    return ForwardingConnections::connect(connection);
  }

  std::vector<ConnectionCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Callers note first and forward afterwards, so `link_up` is the state before the call takes
  // effect: up for a disconnect, down for the connect that follows it. The returned link name lets
  // `disconnect` decide whether to fail.
  std::string note(const std::string& call, const platform::Guid& connection) {
    // Stays "?" for a connection that is neither end of the pair, which then shows up as a
    // mismatch in the expected calls.
    std::string link = "?";
    for (const auto& candidate : {kEthernetLink, kVpnLink}) {
      // Both sides are GUID texts without braces here, unlike the registry key names.
      if (platform::guid_text(connection) == platform::adapter_guid(network::kLinuxSource.machine_id, candidate)) {
        link = candidate;
      }
    }
    // The lock is held while the link is queried, so an entry's state and time are stored in the
    // same order as the calls were noted.
    std::lock_guard lock(mutex_);
    calls_.push_back({call + " " + link, test_support::ip_link(link).up, std::chrono::steady_clock::now()});
    return link;
  }

  std::string failing_link_;
  mutable std::mutex mutex_;
  std::vector<ConnectionCall> calls_;
};

std::vector<std::string> call_names(const std::vector<ConnectionCall>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.call);
  return names;
}

// One complete restart is these three calls in this order. A shorter list means that the restart
// broke off.
std::vector<std::string> restart_calls(const std::string& link) {
  return {"blanket " + link, "disconnect " + link, "connect " + link};
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The veth pair with its aliases and the default route over "Ethernet 2".
class TcpAckOptimizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("not in a private network namespace");
    pair_ = std::make_unique<test_support::VethPair>(kEthernetLink, kVpnLink);
    ASSERT_TRUE(pair_->made());
    ASSERT_TRUE(run_ip({"link", "set", kEthernetLink, "alias", "Ethernet 2"}));
    ASSERT_TRUE(run_ip({"link", "set", kVpnLink, "alias", "Tarvelix VPN"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.51.0.1/24", "dev", kEthernetLink}));
    add_default_route();
  }

  // A link set down loses its routes, as the restart does; and the kernel
  // reports a link up again a little after it is set up.
  void add_default_route() {
    // Both ends are awaited, because one end of a veth pair has no carrier while the other is
    // down.
    ASSERT_TRUE(test_support::eventually([] { return operationally_up(kEthernetLink) && operationally_up(kVpnLink); }));
    // `replace` works whether the route was lost or is still there, so this can be called before
    // any run.
    ASSERT_TRUE(run_ip({"route", "replace", "default", "via", "10.51.0.2", "dev", kEthernetLink}));
  }

  // Reads the kernel's operational state, which can lag behind the flag that `ip link set up`
  // changes.
  static bool operationally_up(const std::string& link) {
    // A failed command becomes an empty array, and text that does not parse gives a non-array
    // value instead of an exception. Both count as not up, so the caller simply polls again.
    const auto links =
        Json::parse(test_support::ip_output({"-j", "link", "show", "dev", link}).value_or("[]"), nullptr, false);
    return links.is_array() && !links.empty() && links.at(0).value("operstate", "") == "UP";
  }

  // The Linux-backed host over an in-memory registry seeded with these keys.
  std::unique_ptr<Host> start_host(const SeededKey& ethernet, const SeededKey& vpn, const std::string& refused = {},
                                   const std::string& failing_link = {}) {
    HostOptions options = network::linux_backed();
    // Captures the arguments by value, and `this` to hand the two watchers to the fixture. Each
    // start replaces them, so the notes of an earlier host do not carry over.
    options.seed = [=, this](platform::TestPlatform& platform) {
      const auto registry = platform.standins().registry;
      // The keys are seeded in the registry beneath the watcher, before it is wrapped, so seeding
      // does not appear in `writes()`.
      seed_interface_key(*registry, braced_guid(kEthernetLink), ethernet);
      seed_interface_key(*registry, braced_guid(kVpnLink), vpn);
      registry_ = std::make_shared<WatchedRegistry>(registry, refused);
      platform.wrap(&platform::Platform::registry, registry_);
      connections_ = std::make_shared<WatchedConnections>(platform.network_connections, failing_link);
      platform.wrap(&platform::Platform::network_connections, connections_);
    };
    auto host = std::make_unique<Host>(options);
    // EXPECT is used because ASSERT can only leave a function that returns void.
    EXPECT_EQ(host->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(host->wait_for_store());
    return host;
  }

  // The limit of 30 seconds leaves room for real restarts, each with a pause of at least 800 ms
  // between disconnect and connect.
  static Json optimize(Host& host, const Json& config = client_config()) {
    return host.call("ov_client_optimize_tcp_ack", {{"config", config}}, std::chrono::seconds(30));
  }

  std::unique_ptr<test_support::VethPair> pair_;
  std::shared_ptr<WatchedRegistry> registry_;
  std::shared_ptr<WatchedConnections> connections_;
};

// The done or ignored record of the last tuning, its elapsed time as "N".
StoredRecord outcome_record(const Host& host) {
  // The first match is returned. After a second tuning on the same host, its record has to be
  // picked by position instead.
  for (const auto& record : test_support::client_records(host, 4)) {
    if (record.event.find(".tcp.ack.optimize.done.") == std::string::npos &&
        record.event.find(".tcp.ack.optimize.ignored.") == std::string::npos) {
      continue;
    }
    // The time must be the last thing in the message. A message without it fails here and would
    // also stay unequal to the expected text.
    const std::regex elapsed(" elapsedMs=[0-9]+$");
    EXPECT_TRUE(std::regex_search(record.message, elapsed)) << record.message;
    return {record.level, record.event, std::regex_replace(record.message, elapsed, " elapsedMs=N")};
  }
  // An empty record equals no expected one, so a tuning that left no outcome fails the caller's
  // comparison.
  return {};
}

// `lists` is the text between the tag and the elapsed time, and must match the message in order
// and spacing.
StoredRecord done(const std::string& lists) {
  return {"info", "native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.done.configured",
          "[plugin-v2][ov-client][tcp-ack-optimize:done] " + lists + " elapsedMs=N"};
}

// A tuning with any error ends as this warning, even when some adapters were tuned and restarted.
StoredRecord ignored(const std::string& lists) {
  return {"warn", "native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.ignored.configured",
          "[plugin-v2][ov-client][tcp-ack-optimize:ignored] " + lists + " elapsedMs=N"};
}

// Runs the tuning twice on one host. The first run has to create both keys and restart both links;
// the second must find the values in place and touch nothing.
TEST_F(TcpAckOptimizeTest, WritesMissingKeysRestartsBothLinksThenFindsNothingToDo) {
  auto host = start_host(std::nullopt, std::nullopt);
  EXPECT_EQ(optimize(*host), Json({{"ok", nullptr}}));

  EXPECT_EQ(interface_values(*registry_, braced_guid(kEthernetLink)), SeededKey(tuned_values()));
  EXPECT_EQ(interface_values(*registry_, braced_guid(kVpnLink)), SeededKey(tuned_values()));
  const auto calls = connections_->calls();
  // The two restarts do not overlap: the first link is connected again before the second restart
  // begins.
  ASSERT_EQ(call_names(calls), joined(restart_calls(kEthernetLink), restart_calls(kVpnLink)));
  // Each link was up when its restart began and down when it was connected
  // again, at least the pause later.
  for (std::size_t restart : {0u, 3u}) {
    // The restarts begin at calls 0 and 3, so with the blanket first, `restart + 1` is the
    // disconnect and `restart + 2` the connect.
    EXPECT_TRUE(calls[restart + 1].link_up) << calls[restart + 1].call;
    EXPECT_FALSE(calls[restart + 2].link_up) << calls[restart + 2].call;
    EXPECT_GE(calls[restart + 2].at - calls[restart + 1].at, std::chrono::milliseconds(800));
  }
  EXPECT_TRUE(test_support::ip_link(kEthernetLink).up);
  EXPECT_TRUE(test_support::ip_link(kVpnLink).up);

  // One tuning leaves four records: operation started, tuning start, outcome, and operation
  // finished.
  const auto records = test_support::client_records(*host, 4);
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0],
            (StoredRecord{"debug", "native.ov_client_optimize_tcp_ack.started", "Native operation started"}));
  EXPECT_EQ(records[1], (StoredRecord{"info", "native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.start",
                                      "[plugin-v2][ov-client][tcp-ack-optimize:start]"}));
  EXPECT_EQ(outcome_record(*host),
            done(R"(configured=["physical:Ethernet 2", "softether:Tarvelix VPN"] restarted=["physical:Ethernet 2", )"
                 R"("softether:Tarvelix VPN"] unchanged=[])"));

  // The restart took the default route away with the link. Without it the second run would not
  // find the physical adapter.
  add_default_route();
  const auto writes_before = registry_->writes().size();
  EXPECT_EQ(optimize(*host), Json({{"ok", nullptr}}));
  EXPECT_EQ(registry_->writes().size(), writes_before);
  // An unchanged number of calls shows that no restart was even begun, since its first call would
  // be noted too.
  EXPECT_EQ(connections_->calls().size(), calls.size());
  const auto again = test_support::client_records(*host, 8);
  ASSERT_EQ(again.size(), 8u);
  // With four records per run, the second run has indexes 4 to 7 and its outcome is at 6. The
  // elapsed time is cut off because it varies.
  EXPECT_EQ(again[6].message.substr(0, again[6].message.rfind(" elapsedMs=")),
            R"([plugin-v2][ov-client][tcp-ack-optimize:done] configured=[] restarted=[] )"
            R"(unchanged=["physical:Ethernet 2", "softether:Tarvelix VPN"])");

  // The check command must agree with the tuning about what counts as tuned, down to the names of
  // the targets.
  EXPECT_EQ(host->call("ov_client_check_tcp_ack_optimization", {{"config", client_config()}}),
            Json({{"ok",
                   {{"needed", false},
                    {"targets", Json::array()},
                    {"unchanged", {"physical:Ethernet 2", "softether:Tarvelix VPN"}},
                    {"missing", Json::array()},
                    {"errors", Json::array()}}}}));
}

// Compares the exact list of attempted writes, so rewriting a value that already fits would fail a
// case just as a forgotten one would.
TEST_F(TcpAckOptimizeTest, WritesOnlyTheValuesThatDifferAndRestartsOnlyChangedLinks) {
  const std::string ethernet = braced_guid(kEthernetLink);
  const std::string vpn = braced_guid(kVpnLink);
  // These hold the tuned numbers 1, 1 and 0 in the other byte order, which counts as tuned.
  const std::vector<SeededValue> big_endian = {{"TcpAckFrequency", RegistryValue::dword_big_endian(1)},
                                               {"TCPNoDelay", RegistryValue::dword_big_endian(1)},
                                               {"TcpDelAckTicks", RegistryValue::dword_big_endian(0)}};
  const struct {
    const char* name;
    SeededKey ethernet;
    SeededKey vpn;
    std::vector<std::string> writes;
    std::vector<std::string> calls;
    StoredRecord record;
  } cases[] = {
      {"a big-endian value is left alone, the text 1 rewritten",
       big_endian,
       tuned_except("TcpAckFrequency", RegistryValue::string("1")),
       {vpn + " TcpAckFrequency"},
       restart_calls(kVpnLink),
       done(R"(configured=["softether:Tarvelix VPN"] restarted=["softether:Tarvelix VPN"] )"
            R"(unchanged=["physical:Ethernet 2"])")},
      {"only TcpDelAckTicks differs",
       tuned_except("TcpDelAckTicks", RegistryValue::dword(2)),
       tuned_values(),
       {ethernet + " TcpDelAckTicks"},
       restart_calls(kEthernetLink),
       done(R"(configured=["physical:Ethernet 2"] restarted=["physical:Ethernet 2"] )"
            R"(unchanged=["softether:Tarvelix VPN"])")},
      {"4 raw bytes and an 8-byte number are rewritten",
       tuned_except("TcpAckFrequency", RegistryValue::binary({1, 0, 0, 0})),
       tuned_except("TCPNoDelay", RegistryValue::qword(1)),
       {ethernet + " TcpAckFrequency", vpn + " TCPNoDelay"},
       joined(restart_calls(kEthernetLink), restart_calls(kVpnLink)),
       done(R"(configured=["physical:Ethernet 2", "softether:Tarvelix VPN"] )"
            R"(restarted=["physical:Ethernet 2", "softether:Tarvelix VPN"] unchanged=[])")},
  };
  for (const auto& test : cases) {
    // An earlier case may have taken the links down and lost the route, so it is restored before
    // each host looks for the adapters.
    add_default_route();
    auto host = start_host(test.ethernet, test.vpn);
    EXPECT_EQ(optimize(*host), Json({{"ok", nullptr}})) << test.name;
    EXPECT_EQ(registry_->writes(), test.writes) << test.name;
    EXPECT_EQ(call_names(connections_->calls()), test.calls) << test.name;
    EXPECT_EQ(outcome_record(*host), test.record) << test.name;
  }
  // The big-endian values of the first case kept their type.
  add_default_route();
  // Needs a run of its own, because the loop has since replaced `registry_` with the watchers of
  // later cases.
  auto host = start_host(big_endian, tuned_values());
  EXPECT_EQ(optimize(*host), Json({{"ok", nullptr}}));
  EXPECT_EQ(interface_values(*registry_, ethernet), SeededKey(big_endian));
}

// A target whose write is refused has neither been configured nor found unchanged, so it is
// reported twice: with the registry error and as an adapter not found.
TEST_F(TcpAckOptimizeTest, ARefusedWriteStopsThatTargetAndCountsItAsNotFound) {
  auto host = start_host(std::nullopt, std::nullopt, "TcpAckFrequency");
  EXPECT_EQ(optimize(*host), Json({{"ok", nullptr}}));
  // TCPNoDelay and TcpDelAckTicks were not tried; the keys were created.
  EXPECT_EQ(registry_->writes(), (std::vector<std::string>{braced_guid(kEthernetLink) + " TcpAckFrequency",
                                                           braced_guid(kVpnLink) + " TcpAckFrequency"}));
  // An empty list differs from `std::nullopt`: the key exists but holds no values.
  EXPECT_EQ(interface_values(*registry_, braced_guid(kEthernetLink)), SeededKey(std::vector<SeededValue>{}));
  // No value was changed, so there is no reason to interrupt either link.
  EXPECT_TRUE(connections_->calls().empty());
  const std::string denied = "failed to set TcpAckFrequency=1: Access is denied. (os error 5)";
  EXPECT_EQ(outcome_record(*host),
            ignored(R"(configured=[] restarted=[] unchanged=[] errors=["physical:Ethernet 2 registry failed: )" +
                    denied + R"(", "softether:Tarvelix VPN registry failed: )" + denied +
                    R"(", "physical active adapter not found", "Tarvelix VPN adapter not found"])"));
  // The command itself still counts as successful; the tuning's errors appear in its own warning
  // record.
  const auto details = test_support::completion_details(*host, "ov_client_optimize_tcp_ack");
  EXPECT_EQ(details["outcome"], "success");
}

// Registry values are kept when the restart fails, so the adapter is listed as configured but not
// as restarted.
TEST_F(TcpAckOptimizeTest, AnAdapterThatCannotRestartIsAnErrorNotARestart) {
  auto host = start_host(std::nullopt, std::nullopt, {}, kEthernetLink);
  EXPECT_EQ(optimize(*host), Json({{"ok", nullptr}}));
  // The failed disconnect skips the pause and the connect; the next target goes on.
  EXPECT_EQ(call_names(connections_->calls()),
            joined({"blanket " + kEthernetLink, "disconnect " + kEthernetLink}, restart_calls(kVpnLink)));
  EXPECT_EQ(interface_values(*registry_, braced_guid(kEthernetLink)), SeededKey(tuned_values()));
  // The last raw string uses the delimiter x because its text contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(outcome_record(*host),
            ignored(R"(configured=["physical:Ethernet 2", "softether:Tarvelix VPN"] )"
                    R"(restarted=["softether:Tarvelix VPN"] unchanged=[] )"
                    R"(errors=["physical:Ethernet 2 restart failed: disconnect network adapter `Ethernet 2` failed: )"
                    R"x(link refused (0x80004005)"])x"));
}

// The VPN adapter exists, but the configured name does not match it, so it is left alone. The
// error carries the configured name, and this one error turns the outcome into a warning.
TEST_F(TcpAckOptimizeTest, WithoutTheVpnAdapterThePhysicalOneIsStillTuned) {
  auto host = start_host(std::nullopt, std::nullopt);
  EXPECT_EQ(optimize(*host, client_config({{"interfaceName", "Missing VPN"}})), Json({{"ok", nullptr}}));
  EXPECT_EQ(call_names(connections_->calls()), restart_calls(kEthernetLink));
  EXPECT_EQ(outcome_record(*host),
            ignored(R"(configured=["physical:Ethernet 2"] restarted=["physical:Ethernet 2"] unchanged=[] )"
                    R"(errors=["Missing VPN adapter not found"])"));
}

// Unlike a refused write, a failed resolution adds no "not found" entries: its own error stands
// alone.
TEST(TcpAckOptimize, AFailedResolutionIsTheOnlyErrorAndWritesNothing) {
  HostOptions options;
  options.seed = seed_unreadable_route_table;
  Host host(options);
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  EXPECT_EQ(host.call("ov_client_optimize_tcp_ack", {{"config", client_config()}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(outcome_record(host),
            ignored(R"(configured=[] restarted=[] unchanged=[] errors=["GetIpForwardTable2 failed: 5"])"));
  // No interface key was seeded, so a key found here would have been created by the tuning.
  EXPECT_FALSE(interface_values(*host.platform().registry, kEthernetGuid).has_value());
}

// The failing network list makes resolution write a message of its own in the middle of the
// tuning. That record must lack the caller's trace id, while the four around it carry it.
TEST(TcpAckOptimize, RecordsOnTheTuningThreadCarryNoLogContext) {
  HostOptions options;
  options.seed = [](platform::TestPlatform& platform) {
    seed_two_adapters(platform);
    seed_interface_key(*platform.registry, kEthernetGuid, tuned_values());
    seed_interface_key(*platform.registry, kVpnGuid, tuned_values());
    // Replaces the list seeded above, connection objects included. That does no harm here, since
    // both keys are already tuned and nothing is restarted.
    auto list = network_list({});
    list.networks_failure = platform::NetworkListError{platform::NetworkListCall::create_instance,
                                                       {static_cast<std::int32_t>(0x80040154), {}}};
    platform.standins().network_connections->seed(list);
  };
  Host host(options);
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  EXPECT_EQ(
      host.call("ov_client_optimize_tcp_ack", {{"config", client_config()}, {"logContext", {{"trace_id", "t-7"}}}}),
      Json({{"ok", nullptr}}));
  // The physical adapter is still found although the network list fails, so that failure does not
  // turn the outcome into a warning.
  EXPECT_EQ(outcome_record(host),
            done(R"(configured=[] restarted=[] unchanged=["physical:Ethernet", "softether:Tarvelix VPN"])"));
  std::vector<std::pair<std::string, bool>> contexts;
  test_support::client_records(host, 5);
  // The raw rows are read because a `StoredRecord` is built from level, event and message and has
  // no place for the trace id.
  for (const auto& row : host.records()) {
    const std::string event = row.value("event", "");
    // The prefix keeps both the operation's own records and those logged by the command, and drops
    // the host's other rows.
    if (event.starts_with("native.ov_client")) contexts.emplace_back(event, row.value("trace_id", "") == "t-7");
  }
  // Order counts as well: the message without the trace id lies between the start and the outcome.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"native.ov_client_optimize_tcp_ack.started", true},
      {"native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.start", true},
      {"native.ov_client_cmd.plugin.v2.ov.client.code.source.message", false},
      {"native.ov_client_cmd.plugin.v2.ov.client.tcp.ack.optimize.done.configured", true},
      {"native.ov_client_optimize_tcp_ack.finished", true},
  };
  EXPECT_EQ(contexts, expected);
}

// Connection objects whose network listing or disconnect ends the calling
// thread abnormally.
class PanickingConnections final : public network::ForwardingConnections {
 public:
  // `in_listing` selects one of two places for the panic; the other call is forwarded as usual.
  PanickingConnections(std::shared_ptr<platform::NetworkConnections> inner, bool in_listing)
      : ForwardingConnections(std::move(inner)), in_listing_(in_listing) {}

  std::expected<std::vector<platform::NetworkInfo>, platform::NetworkListError> networks() const override {
    // Strikes while the adapters are being resolved, so the tuning thread itself ends before it
    // has an outcome to report.
    if (in_listing_) core::panic("network list fault");
    return ForwardingConnections::networks();
  }
  std::expected<void, platform::ComError> disconnect(const platform::Guid& connection) override {
    // Strikes during a restart, which has its own thread, so the tuning goes on and records it as
    // that adapter's error.
    if (!in_listing_) core::panic("disconnect fault");
    return ForwardingConnections::disconnect(connection);
  }

 private:
  bool in_listing_;
};

// Covers both threads. When the tuning thread panics, a warning with code -1 takes the place of
// the outcome record; when a restart thread panics, each adapter gets an error and the usual
// outcome record follows.
TEST(TcpAckOptimize, AThreadEndingAbnormallyIsReportedAndTheAnswerIsStillNull) {
  test_support::PanicCapture quiet;
  const std::string panicked = "ov-client-restart-network-adapter thread panicked";
  const struct {
    bool in_listing;
    std::vector<StoredRecord> records;  // between the start records and the completion
  } cases[] = {
      {true,
       {{"warn", "native.ov_client_cmd.plugin.v2.ov.client.code.source.message",
         "[plugin-v2][ov-client][tcp-ack-optimize:ignored] code=-1 source=thread message=ov-client-tcp-ack-optimize "
         "thread panicked"}}},
      {false,
       {ignored(R"(configured=["physical:Ethernet", "softether:Tarvelix VPN"] restarted=[] unchanged=[] )"
                R"(errors=["physical:Ethernet restart failed: )" +
                panicked + R"(", "softether:Tarvelix VPN restart failed: )" + panicked + R"("])")}},
  };
  for (const auto& test : cases) {
    HostOptions options;
    options.seed = [&](platform::TestPlatform& platform) {
      // No interface keys are seeded, so both adapters need writing and the tuning gets as far as
      // the restarts.
      seed_two_adapters(platform);
      platform.wrap(&platform::Platform::network_connections,
                    std::make_shared<PanickingConnections>(platform.network_connections, test.in_listing));
    };
    Host host(options);
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
    EXPECT_EQ(host.call("ov_client_optimize_tcp_ack", {{"config", client_config()}}), Json({{"ok", nullptr}}));
    auto records = test_support::client_records(host, 4);
    for (auto& record : records) {
      // Messages without an elapsed time, such as the one for the tuning thread's panic, pass
      // through unchanged.
      record.message = std::regex_replace(record.message, std::regex(" elapsedMs=[0-9]+$"), " elapsedMs=N");
    }
    // Must be an ASSERT, because the iterator arithmetic below is valid only with enough records.
    ASSERT_EQ(records.size(), 4u);
    // Skips the two start records and the completion, which leaves the single record that tells
    // the two cases apart.
    EXPECT_EQ(std::vector(records.begin() + 2, records.end() - 1), test.records);
    EXPECT_EQ(records.back().event, "native.ov_client_optimize_tcp_ack.finished");
    // A panic on either thread must not leave the shared client state's lock poisoned for later
    // commands.
    EXPECT_FALSE(host.shell().state<VpnClient>()->lock().is_poisoned());
  }
}

}  // namespace
}  // namespace tarvelix::vpn_client
