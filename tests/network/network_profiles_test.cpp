// The network profile and connection-status queries: their maps from the
// seeded network lists, their error texts, and the bounded forms' 1.2 s wait
// with its four warnings.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/log_context.h"
#include "core/panic.h"
#include "core/thread.h"
#include "network/forwarding_connections.h"
#include "network/network_category.h"
#include "network/network_profiles.h"
#include "platform/platform.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/network_list_json.h"
#include "platform/windows/com_apartment.h"
#include "record_forms.h"
#include "support/host_harness.h"

namespace tarvelix::network {

// GoogleTest finds this through argument-dependent lookup, which searches the namespace of
// NetworkCategory but not an unnamed namespace inside it. Moved below, it would no longer be used
// in failure messages.
void PrintTo(const NetworkCategory& category, std::ostream* out) {
  *out << "{" << category.key << ", " << category.text.value_or("(no text)") << "}";
}

namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;
using test_support::HostOptions;

// The GUIDs are in upper case without braces, the form of the maps' keys. Seeds may wrap them in
// braces or use lower case and must still arrive at this form.
constexpr const char* kA = "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F";
constexpr const char* kB = "0A1B2C3D-0000-4000-8000-000000000002";
constexpr const char* kProfileNet1 = "5F1A0000-0000-0000-0000-000000000001";
constexpr const char* kProfileNet2 = "5F1A0000-0000-0000-0000-000000000002";
constexpr const char* kProfileChangeEvent = "native.common.common.query.network.profile.map.count.elapsed.ms";
constexpr const char* kStatusEvent = "native.common.common.query.net.connection.status.map.count.elapsed.ms";

// A seed the reader refuses fails the test through EXPECT, and the empty list returned then avoids
// reading a value that isn't there.
platform::standin::NetworkList profile_network_list(const std::string& json) {
  auto list = platform::standin::network_list_from_json(Json::parse(json));
  EXPECT_TRUE(list) << list.error();
  return list ? *list : platform::standin::NetworkList{};
}

// A failing call: E_FAIL, or the class-not-registered HRESULT.
constexpr const char* kEFail = R"({"hresult": 2147500037})";
// Unlike kEFail this is a bare member without braces, so that tests can place it beside "call" in
// one object. 2147746132 is 0x80040154.
constexpr const char* kNotRegistered = R"("hresult": 2147746132)";

// The plain queries open a COM apartment of their own, so each runs on a
// fresh thread, as the bounded forms run them.
template <class Query>
auto on_fresh_thread(Query query) {
  // The async policy forces a new thread, where the default policy could run the query on this
  // one. get() waits for the end, so queries may capture the test's locals by reference.
  return std::async(std::launch::async, std::move(query)).get();
}

class NetworkQueries : public ::testing::Test {
 protected:
  // The tests read telemetry records back, so the page is reported ready and the store is awaited
  // before any query runs.
  void SetUp() override {
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
  }

  platform::standin::NetworkConnectionsStandin& lists() { return *host.standins().network_connections; }

  // The qualification is needed: inside the fixture the plain name finds this member, which hides
  // the namespace's function.
  std::vector<RecordJson> stable_records(std::string_view event, std::size_t count = 0) {
    return network::stable_records(host, event, count);
  }

  HostOptions with_manual_clock() {
    HostOptions options;
    options.seed = [this](platform::TestPlatform& platform) { clock = platform::with_manual_clock(platform); };
    return options;
  }

  // Must stay declared before `host`: members are initialised in order, and the seed handed to the
  // host assigns to this pointer. It also outlives the host on destruction.
  std::shared_ptr<platform::ManualClock> clock;
  Host host{with_manual_clock()};
};

// The map is keyed by adapter, not by network. A part that can't be read costs only itself: a
// connection without an adapter id and a network without connections are passed over, and the rest
// of the list still counts.
TEST_F(NetworkQueries, ProfilesJoinEachConnectionsAdapterToItsNetwork) {
  // The first network's connectivity is 64 and its kA connection's is 16; the expected entry holds
  // 16, so the connection's own value is used. In the last network the connection gives none, and
  // the entry holds 0, not the network's 1.
  lists().seed(profile_network_list(
      std::string(R"({"networks": [
    {"id": "{)") +
      kProfileNet1 + R"(}", "name": "  Office  ", "connectivity": 64, "connections": [
       {"adapterId": ")" +
      kA + R"(", "connectivity": 16},
       {"adapterId": ")" +
      kB + R"(", "connectivity": )" + kEFail + R"(},
       {"adapterId": )" +
      kEFail + R"(}]},
    {"connections": )" +
      kEFail + R"(},
    {"id": )" +
      kEFail + R"(, "name": " \t ", "connectivity": )" + kEFail + R"(, "connections": [
       {"adapterId": "{)" +
      std::string(kB) + R"(}", "connectivity": )" + kEFail + R"(}]},
    {"id": ")" +
      kProfileNet2 + R"(", "name": )" + kEFail +
      R"(, "connectivity": 1, "connections": [{"adapterId": "c0000000-0000-0000-0000-00000000000a"}]}
  ]})"));
  const auto profiles = on_fresh_thread([&] { return query_network_profiles(host.platform()); });
  ASSERT_TRUE(profiles) << profiles.error();
  // Names are trimmed, so "  Office  " becomes "Office" and a blank one counts as no name. Ids
  // lose their braces, and the adapter id seeded in lower case comes out in upper case.
  const NetworkProfileMap expected{
      {kA, {kProfileNet1, "Office", 16}},
      // Listed again under a later network, whose entry wins; no id, no name and no connectivity of its own.
      {kB, {std::nullopt, std::nullopt, 0}},
      {"C0000000-0000-0000-0000-00000000000A", {kProfileNet2, std::nullopt, 0}},
  };
  EXPECT_EQ(*profiles, expected);
  // The observation counts map entries, not connections: four connections have a readable adapter
  // id, but kB is listed twice, which leaves three.
  EXPECT_EQ(stable_records(kProfileChangeEvent, 1), std::vector{observation(3)});
}

TEST_F(NetworkQueries, StatusesMapEachConnectionsGuidAndAFailedPropertyReadFailsTheWhole) {
  // The null entry is skipped, and of the two entries for kA the later one wins. Its 70000 is more
  // than 16 bits can hold and is kept as it is. Two distinct GUIDs give a count of 2.
  lists().seed(profile_network_list(std::string(R"({"connections": [
    {"guid": "{)") + kA + R"(}", "status": 2}, null, {"guid": ")" +
                                    kB + R"(", "status": 7},
    {"guid": ")" + kA + R"(", "status": 70000}]})"));
  const auto statuses = on_fresh_thread([&] { return query_connection_statuses(host.platform()); });
  ASSERT_TRUE(statuses) << statuses.error();
  EXPECT_EQ(*statuses, (ConnectionStatusMap{{kA, 70000}, {kB, 7}}));
  EXPECT_EQ(stable_records(kStatusEvent, 1), std::vector{observation(2)});

  // The first connection is readable, yet the failure of the second discards it too: there is no
  // partial map. The line break that ends the description is trimmed, and 2147942405 is shown as
  // 0x80070005.
  lists().seed(profile_network_list(std::string(R"({"connections": [{"guid": ")") + kA +
                                    R"(", "status": 2}, {"hresult": 2147942405, "description": "Denied.\r\n"}]})"));
  EXPECT_EQ(on_fresh_thread([&] { return query_connection_statuses(host.platform()); }),
            std::unexpected(std::string("INetConnection.GetProperties failed: Denied. (0x80070005)")));
}

// Each listing has two steps that can fail, creating the manager object and enumerating from it,
// and the error text names the step. Both steps are seeded for both queries.
TEST_F(NetworkQueries, ListingFailuresNameTheFailedCall) {
  const std::string not_registered = "Class not registered (0x80040154)";
  lists().seed(profile_network_list(std::string(R"({"networksFailure": {"call": "createInstance", )") + kNotRegistered +
                                    R"(}, "connectionsFailure": {"call": "createInstance", )" + kNotRegistered + "}}"));
  EXPECT_EQ(on_fresh_thread([&] { return query_network_profiles(host.platform()); }).error(),
            "CoCreateInstance NetworkListManager failed: " + not_registered);
  EXPECT_EQ(on_fresh_thread([&] { return query_connection_statuses(host.platform()); }).error(),
            "CoCreateInstance INetConnectionManager failed: " + not_registered);
  // The connections' failure has a blank description, which counts as none: the message then uses
  // the text for the code itself, as it does where no description is seeded.
  lists().seed(profile_network_list(
      std::string(R"({"networksFailure": {"call": "enumerate", )") + kNotRegistered +
      R"(}, "connectionsFailure": {"call": "enumerate", "hresult": 2147500037, "description": "  "}})"));
  EXPECT_EQ(on_fresh_thread([&] { return query_network_profiles(host.platform()); }).error(),
            "GetNetworks failed: " + not_registered);
  EXPECT_EQ(on_fresh_thread([&] { return query_connection_statuses(host.platform()); }).error(),
            "EnumConnections failed: Unspecified error (0x80004005)");
  // No observation for a failed query.
  EXPECT_TRUE(host.records(kProfileChangeEvent).empty());
}

TEST_F(NetworkQueries, AThreadInAnotherComModeCannotQuery) {
  auto result = std::async(std::launch::async, [&] {
    // The thread joins the multithreaded apartment first, so the query's own request for another
    // mode is refused. Doing this on a separate thread keeps the mode away from the test's thread,
    // and the uninitialise call balances the initialise.
    platform::co_initialize_ex(platform::ComMode::multi_threaded);
    auto profiles = query_network_profiles(host.platform());
    platform::co_uninitialize();
    return profiles;
  });
  // Finding the text at position 0 is a prefix check; the reason that follows is left open.
  EXPECT_EQ(result.get().error().rfind("CoInitializeEx failed: ", 0), 0u);
}

// Answers through the stand-in, noting the thread and context it ran on,
// or panics when told to.
class WatchedConnections final : public ForwardingConnections {
 public:
  using ForwardingConnections::ForwardingConnections;
  std::expected<std::vector<platform::NetworkInfo>, platform::NetworkListError> networks() const override {
    note();
    return ForwardingConnections::networks();
  }
  std::expected<std::vector<platform::NetConnectionEntry>, platform::NetworkListError> connections() const override {
    note();
    return ForwardingConnections::connections();
  }
  bool panics = false;
  // Mutable because the interface's methods are const. The worker writes these fields, and the
  // test reads them after the bounded form has returned its answer.
  mutable std::string thread_name;
  mutable core::LogContext context;

 private:
  // The panic comes last, so the thread name and context are recorded even for a worker that dies.
  void note() const {
    thread_name = core::current_thread_name();
    context = core::current_log_context();
    if (panics) core::panic("listing failed hard");
  }
};

TEST_F(NetworkQueries, BoundedFormsRunOnTheirOwnThreadWithTheCallersContext) {
  lists().seed(profile_network_list(std::string(R"({"connections": [{"guid": ")") + kA + R"(", "status": 2}],
    "networks": [{"connections": [{"adapterId": ")" +
                                    kA + R"("}]}]})"));
  auto watched = std::make_shared<WatchedConnections>(host.platform().network_connections);
  // A copy of the platform is wrapped, so the host's own platform keeps its unwatched connections.
  auto platform = host.platform();
  platform.wrap(&platform::Platform::network_connections, watched);
  core::LogContext caller;
  caller.trace_id = "t-7";
  // The context belongs to the calling thread, and a new thread would not have it by itself.
  // Seeing "t-7" on the worker and in its observation shows that the bounded form carries it over.
  core::set_current_log_context(caller);

  EXPECT_EQ(query_connection_statuses_with_timeout(platform, host.telemetry()), (ConnectionStatusMap{{kA, 2}}));
  EXPECT_EQ(watched->thread_name, "network-adapter-net-connection-status");
  EXPECT_EQ(watched->context.trace_id, "t-7");
  EXPECT_EQ(query_network_profiles_with_timeout(platform, host.telemetry()).size(), 1u);
  EXPECT_EQ(watched->thread_name, "network-adapter-network-profile");
  EXPECT_EQ(watched->context.trace_id, "t-7");
  EXPECT_EQ(host.records(kStatusEvent, 1).at(0).value("trace_id", ""), "t-7");
  // The caller's thread keeps its own context.
  EXPECT_EQ(core::current_log_context().trace_id, "t-7");
  // Cleared so that later tests on this thread don't inherit the trace id.
  core::set_current_log_context({});
}

TEST_F(NetworkQueries, BoundedFormsAnswerAnEmptyMapWithOneWarningForAFailureOrAWorkerThatDies) {
  // One query fails while reading a property, the other while enumerating. Each warning repeats
  // the plain query's error text after the query's name, and the caller gets only an empty map.
  lists().seed(profile_network_list(R"({"connections": [{"hresult": 2147500037}],
    "networksFailure": {"call": "enumerate", "hresult": 2147500037}})"));
  EXPECT_TRUE(query_connection_statuses_with_timeout(host.platform(), host.telemetry()).empty());
  EXPECT_TRUE(query_network_profiles_with_timeout(host.platform(), host.telemetry()).empty());
  EXPECT_EQ(stable_records("native.common.common.query.failed", 2),
            (std::vector{warning("[COMMON] query net-connection-status failed: INetConnection.GetProperties failed: "
                                 "Unspecified error (0x80004005)"),
                         warning("[COMMON] query network-profile failed: GetNetworks failed: Unspecified error "
                                 "(0x80004005)")}));

  auto watched = std::make_shared<WatchedConnections>(host.platform().network_connections);
  // A panic leaves no error text to report, so it is told apart from a failed query by a warning
  // of its own.
  watched->panics = true;
  auto platform = host.platform();
  platform.wrap(&platform::Platform::network_connections, watched);
  EXPECT_TRUE(query_network_profiles_with_timeout(platform, host.telemetry()).empty());
  EXPECT_EQ(stable_records("native.common.common.query.worker.disconnected", 1),
            std::vector{warning("[COMMON] query network-profile worker disconnected")});
  // The manual clock is never advanced in this test, so the wait can't run out and a timeout
  // warning would be wrong.
  EXPECT_TRUE(host.records("native.common.common.query.timeout.after.ms").empty());
}

TEST_F(NetworkQueries, AStalledQueryIsGivenUpAfterTwelveHundredMillisecondsAndItsLateResultDropped) {
  lists().seed(profile_network_list(std::string(R"({"connections": [{"guid": ")") + kA + R"(", "status": 2}]})"));
  lists().hold();
  // The bounded form blocks its caller until an answer or the deadline, so it runs on another
  // thread while this one moves the clock.
  auto answer = std::async(std::launch::async,
                           [&] { return query_connection_statuses_with_timeout(host.platform(), host.telemetry()); });
  // The clock may only move once the query is waiting on it. Advanced earlier, the 1199 ms would
  // pass before the wait began, and the steps below would fall short of its deadline.
  ASSERT_TRUE(clock->await_waiters(1));
  clock->advance(std::chrono::milliseconds(1199));
  // At 1199 ms the query must still be waiting. The 20 ms are real time, a chance for a wrongly
  // early return to show; the next millisecond completes the 1200.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(answer.get().empty());
  EXPECT_EQ(stable_records("native.common.common.query.timeout.after.ms", 1),
            std::vector{warning("[COMMON] query net-connection-status timeout after 1200ms")});

  // The worker still finishes its query; only its observation follows.
  EXPECT_EQ(lists().held_calls(), 1u);
  lists().release();
  EXPECT_EQ(stable_records(kStatusEvent, 1), std::vector{observation(1)});
  // Checked after the late observation has arrived, when the worker has run its query, so that a
  // warning caused by the late result could be seen.
  EXPECT_TRUE(host.records("native.common.common.query.failed").empty());
  EXPECT_TRUE(host.records("native.common.common.query.worker.disconnected").empty());
}

// A usable name decides before connectivity is looked at. The empty category in some cases means
// that no text is expected.
TEST(NetworkCategoryText, NameFirstThenConnectivity) {
  struct Case {
    std::optional<std::string> name;
    std::uint32_t connectivity;
    std::optional<NetworkCategory> category;
  };
  const NetworkCategory internet{"internet", std::nullopt};
  const NetworkCategory unidentified{"unidentified", std::nullopt};
  const NetworkCategory identifying{"identifying", std::nullopt};
  // Known names match only as a whole after trimming: this one with a "2" appended is an ordinary
  // profile name.
  const std::string zh = "\xE6\x9C\xAA\xE8\xAF\x86\xE5\x88\xAB\xE7\x9A\x84\xE7\xBD\x91\xE7\xBB\x9C";
  // "Unidentified NETWORK" stays unidentified although 0x440 has internet bits, and matching
  // ignores case, but a trailing full stop makes it a profile name. With a blank or missing name
  // the strongest bit decides: 0x41 has 0x40 and is internet, 0x11 has 0x10 and is unidentified,
  // and 0x1 alone is identifying.
  const Case cases[] = {
      {"Unidentified NETWORK", 0x440, unidentified},
      {"  " + zh + "\t", 0x440, unidentified},
      {zh + "2", 0, NetworkCategory{"profileName", zh + "2"}},
      {"INTERNET", 0, internet},
      {" Office Wi-Fi ", 0x440, NetworkCategory{"profileName", "Office Wi-Fi"}},
      {"Unidentified network.", 0, NetworkCategory{"profileName", "Unidentified network."}},
      {"   ", 0x41, internet},
      {std::nullopt, 0x400, internet},
      {std::nullopt, 0x11, unidentified},
      {std::nullopt, 0x200, unidentified},
      {std::nullopt, 0x1, identifying},
      {std::nullopt, 0x2, identifying},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 0x80, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(no name)") + " " + std::to_string(c.connectivity));
    EXPECT_EQ(network_category_text(NetworkProfile{std::nullopt, c.name, c.connectivity}), c.category);
  }
  // Having no profile at all gives no text, the same as a nameless profile without known
  // connectivity bits.
  EXPECT_EQ(network_category_text(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tarvelix::network
