// The default internet adapter through the commands that answer it
// (native_network_quality_context and is_wifi) over a seeded IP Helper and
// network list: the three rules, the metric sort and its ties, what never
// counts, the fingerprint and the answer's key order, the failure texts, the
// Wi-Fi check's one warning, the worker threads and the records.

#include "network/default_internet_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/panic.h"
#include "core/panic_capture.h"
#include "core/thread.h"
#include "network/record_forms.h"
#include "platform/platform.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/network_connections_standin.h"
#include "support/host_harness.h"
#include "support/thread_view.h"

namespace tarvelix::network {
namespace {

using core::Json;
using logstore::RecordJson;
using platform::IpAdapterAddresses;
using platform::Ipv4ForwardRow;
using platform::NetworkInfo;
using test_support::Host;
using test_support::HostOptions;

// The ids stand without braces, as the answers give them; braced() adds the braces that IP Helper
// puts around an adapter name.
constexpr const char* kEthernetId = "11111111-0000-4000-8000-000000000001";
constexpr const char* kWifiId = "22222222-0000-4000-8000-000000000002";
constexpr const char* kMobile = "33333333-0000-4000-8000-000000000003";
constexpr const char* kNet1 = "5F1A0000-0000-0000-0000-0000000000A1";
constexpr const char* kNet2 = "5F1A0000-0000-0000-0000-0000000000A2";
// is_wifi answers false instead of an error when its query fails, so its failures are looked up
// under kWarnEvent. kProfileEvent is counted to tell how many calls got as far as reading the
// network profiles.
constexpr const char* kWarnEvent = "native.common.common.query.default.internet.adapter.type.failed";
constexpr const char* kProfileEvent = "native.common.common.query.network.profile.map.count.elapsed.ms";

// Interface type numbers as IP Helper reports them. The tests expect 71 alone to count as
// wireless, so mobile broadband with 243 answers like a wired adapter.
constexpr std::uint32_t kEthernetType = 6;
constexpr std::uint32_t kWifiType = 71;
constexpr std::uint32_t kMobileType = 243;

// The default status 1 means up; the loopback case passes 2 for an adapter that is not. The name
// is optional so that a case can list an adapter whose name is null.
IpAdapterAddresses adapter(std::optional<std::string> name, std::uint32_t if_index, std::uint32_t if_type,
                           std::uint32_t oper_status = 1) {
  return {.adapter_name = std::move(name),
          .friendly_name = "Connection",
          .if_index = if_index,
          .if_type = if_type,
          .oper_status = oper_status};
}

IpAdapterAddresses braced(const char* key, std::uint32_t if_index, std::uint32_t if_type) {
  return adapter("{" + std::string(key) + "}", if_index, if_type);
}

// The interface indexes 5, 7 and 9 tie these adapters to the routes: route(7, 50) leads to the
// Wi-Fi adapter.
const IpAdapterAddresses kEthernetAdapter = braced(kEthernetId, 5, kEthernetType);
const IpAdapterAddresses kWifiAdapter = braced(kWifiId, 7, kWifiType);
const IpAdapterAddresses kMobileAdapter = braced(kMobile, 9, kMobileType);

// Destination, prefix length and family keep the row's defaults, which the cases count as a
// default route. The case about default routes sets those fields one at a time to show that each
// of them alone rules a row out.
Ipv4ForwardRow route(std::uint32_t if_index, std::uint32_t metric) {
  return {.interface_index = if_index, .next_hop = {192, 168, 1, 1}, .metric = metric};
}

// The parse result is dereferenced without a check, so the text has to be a well-formed GUID.
platform::Guid guid(const std::string& text) { return *platform::guid_from_text(text); }

// A network of its own for one adapter's connection.
NetworkInfo network(std::optional<std::string> id, const char* adapter_key, std::uint32_t connectivity) {
  // 0x80004005 is COM's general failure, E_FAIL. A case that passes no id gets a network whose id
  // cannot be read while its connection to the adapter is still listed, so the adapter can be
  // chosen but has no fingerprint.
  const platform::ComError failed{static_cast<std::int32_t>(0x80004005), std::nullopt};
  return {.id = id ? std::expected<platform::Guid, platform::ComError>(guid(*id)) : std::unexpected(failed),
          .name = "Network",
          .connectivity = connectivity,
          .connections = std::vector{platform::NetworkConnectionInfo{guid(adapter_key), connectivity}}};
}

// The quotes belong to the result because answer() inserts it as raw JSON, where the bare word
// null can stand instead.
std::string fingerprint(const char* net, const char* key) { return "\"" + std::string(net) + ":" + key + "\""; }

// The context command's answer text for an adapter.
std::string answer(const std::string& fingerprint_json, bool wireless, const char* key) {
  // The text is put together by hand so that the key order becomes part of the comparison.
  return R"({"fingerprint":)" + fingerprint_json + R"(,"isWireless":)" + (wireless ? "true" : "false") +
         R"(,"adapterGuid":")" + key + "\"}";
}

// Order inside the lists matters: of two routes with equal metrics the earlier one is tried first,
// and when no route leads to an internet adapter the adapters are taken in list order.
struct PickCase {
  const char* name;
  std::vector<IpAdapterAddresses> adapters;
  std::vector<Ipv4ForwardRow> routes;
  std::vector<NetworkInfo> networks;
  std::string context;  // the answer's JSON text
};

// The rows show three rules tried in turn. First, routes by rising metric until one leads to an
// adapter with IPv4 internet, bit 0x40: in the first row metric 10 leads to Ethernet with 0x10, so
// metric 50 and Wi-Fi with 0x41 win. Next, the first listed adapter with that bit: the mobile one,
// although Wi-Fi's network is listed earlier. Last, the lowest-metric route's adapter, as in the
// IPv6 row, where 0x400 does not count and metric 10 picks Wi-Fi.
const std::vector<PickCase>& pick_cases() {
  // Some adapters are passed over under every rule. In the loopback row, interface 1 has type 24
  // and interface 9 has status 2, so their metrics 1 and 2 and their 0x40 networks do not help
  // them; Wi-Fi wins with metric 3 and, having no network, a null fingerprint. In the last row
  // interfaces 4 and 6 drop out because of their names, and interface 8 matches its network
  // although its name is in double braces.
  static const std::vector<PickCase> cases = {
      {"a higher-metric route's internet adapter beats the lowest-metric one without internet",
       {kEthernetAdapter, kWifiAdapter},
       {route(5, 10), route(7, 50)},
       {network(kNet1, kEthernetId, 0x10), network(kNet2, kWifiId, 0x41)},
       answer(fingerprint(kNet2, kWifiId), true, kWifiId)},
      {"routes are tried by metric, not in the table's order",
       {kEthernetAdapter, kWifiAdapter},
       {route(7, 30), route(5, 20)},
       {network(kNet1, kEthernetId, 0x40), network(kNet2, kWifiId, 0x40)},
       answer(fingerprint(kNet1, kEthernetId), false, kEthernetId)},
      {"of two routes with one metric the earlier in the table is tried first",
       {kEthernetAdapter, kWifiAdapter},
       {route(7, 25), route(5, 25)},
       {network(kNet1, kEthernetId, 0x40), network(kNet2, kWifiId, 0x40)},
       answer(fingerprint(kNet2, kWifiId), true, kWifiId)},
      {"the same tie the other way round",
       {kEthernetAdapter, kWifiAdapter},
       {route(5, 25), route(7, 25)},
       {network(kNet1, kEthernetId, 0x40), network(kNet2, kWifiId, 0x40)},
       answer(fingerprint(kNet1, kEthernetId), false, kEthernetId)},
      {"without a route to one, the first internet adapter in list order",
       {kEthernetAdapter, kMobileAdapter, kWifiAdapter},
       {route(5, 10)},
       {network(kNet2, kWifiId, 0x40), network(kNet1, kMobile, 0x40), network(kNet1, kEthernetId, 0x10)},
       answer(fingerprint(kNet1, kMobile), false, kMobile)},
      {"IPv6 internet alone does not make an internet adapter",
       {kEthernetAdapter, kMobileAdapter, kWifiAdapter},
       {route(7, 10), route(5, 20)},
       {network(kNet1, kEthernetId, 0x400), network(kNet1, kMobile, 0x400), network(kNet2, kWifiId, 0x10)},
       answer(fingerprint(kNet2, kWifiId), true, kWifiId)},
      {"without profiles, the lowest-metric route's adapter and no fingerprint",
       {kEthernetAdapter, kWifiAdapter},
       {route(5, 30), route(7, 20)},
       {},
       answer("null", true, kWifiId)},
      {"a profile without network id gives no fingerprint",
       {kEthernetAdapter},
       {route(5, 30)},
       {network(std::nullopt, kEthernetId, 0x40)},
       answer("null", false, kEthernetId)},
      {"no adapter at all", {}, {route(5, 30)}, {network(kNet1, kEthernetId, 0x40)}, "null"},
      {"adapters but neither a default route nor a profile", {kEthernetAdapter, kWifiAdapter}, {}, {}, "null"},
      {"only default routes count: interface 0, a longer prefix, another destination, another family",
       {kEthernetAdapter},
       {{.interface_index = 0, .metric = 1},
        {.interface_index = 5, .prefix_length = 8, .metric = 2},
        {.interface_index = 5, .destination = {10, 0, 0, 0}, .metric = 3},
        {.interface_index = 5, .destination_family = 23, .metric = 4}},
       {},
       "null"},
      {"loopback and adapters that are not up are never chosen, whatever their routes and networks",
       {braced(kEthernetId, 1, 24), adapter("{" + std::string(kMobile) + "}", 9, kMobileType, 2), kWifiAdapter},
       {route(1, 1), route(9, 2), route(7, 3)},
       {network(kNet1, kEthernetId, 0x40), network(kNet1, kMobile, 0x40)},
       answer("null", true, kWifiId)},
      {"a name in lower case with braces is the upper-case key; null and invalid UTF-8 names are skipped",
       {adapter(std::nullopt, 4, kEthernetType), adapter("{\xff" + std::string(kMobile) + "}", 6, kEthernetType),
        adapter("{{33333333-0000-4000-8000-00000000000a}}", 8, kWifiType)},
       {route(4, 1), route(6, 2), route(8, 3)},
       {network(kNet2, "33333333-0000-4000-8000-00000000000A", 0x10)},
       answer(fingerprint(kNet2, "33333333-0000-4000-8000-00000000000A"), true,
              "33333333-0000-4000-8000-00000000000A")},
  };
  return cases;
}

// The error part is the same text that the context command gives as its error's original, except
// where a thread name is part of it.
RecordJson failure_warning(const std::string& error) {
  return warning("[COMMON] query default internet adapter type failed: " + error);
}

// A completion record's stable parts without its time and error id.
std::vector<RecordJson> completions(Host& host, const std::string& operation, std::size_t count) {
  auto rows = stable_records(host, "native." + operation + ".finished", count);
  for (auto& row : rows) {
    // Both values differ from run to run, so they have to go before whole rows can be compared
    // with finished().
    row["fields"].erase("elapsedMs");
    row["fields"].erase("error_id");
  }
  return rows;
}

// The operation name is added to the fields here, so callers list just the outcome, the result
// and, after a failure, the error.
RecordJson finished(const char* operation, const char* level, RecordJson fields) {
  fields["operation"] = operation;
  return {{"level", level}, {"module", "native"}, {"message", "Native operation completed"}, {"fields", fields}};
}

// Answers through the stand-in, noting the thread and context each list
// call ran on, or panics when told to.
class WatchedIpHelper final : public platform::IpHelper {
 public:
  explicit WatchedIpHelper(std::shared_ptr<platform::IpHelper> inner) : inner_(std::move(inner)) {}
  // Only this call is noted, so seen() holds one entry for each adapter listing, and a panic
  // strikes before the inner helper is reached. The other calls pass straight through.
  platform::AdapterAddressesCall get_adapters_addresses(std::uint32_t buffer_size) const override {
    note();
    return inner_->get_adapters_addresses(buffer_size);
  }
  platform::ForwardTableCall get_ipv4_forward_table() const override { return inner_->get_ipv4_forward_table(); }
  platform::UnicastTableCall get_ipv4_unicast_table() const override { return inner_->get_ipv4_unicast_table(); }
  std::uint32_t create_unicast_entry(const platform::Ipv4UnicastRow& row) override {
    return inner_->create_unicast_entry(row);
  }
  std::uint32_t delete_unicast_entry(const platform::Ipv4UnicastRow& row) override {
    return inner_->delete_unicast_entry(row);
  }
  std::uint32_t create_forward_entry(const platform::Ipv4ForwardRow& row) override {
    return inner_->create_forward_entry(row);
  }
  std::uint32_t delete_forward_entry(const platform::Ipv4ForwardRow& row) override {
    return inner_->delete_forward_entry(row);
  }

  // Returns a copy made under the lock, so a test can walk through it without holding the mutex.
  std::vector<test_support::ThreadView> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Atomic because the test thread sets it while the command's worker thread reads it.
  std::atomic<bool> panics{false};

 private:
  void note() const {
    {
      // The inner block releases the mutex before the panic below, so the panic does not happen
      // with the lock held.
      std::lock_guard lock(mutex_);
      seen_.push_back(test_support::view_this_thread());
    }
    if (panics) core::panic("IP Helper crashed");
  }
  std::shared_ptr<platform::IpHelper> inner_;
  // The list calls are const, yet they have to lock and append, hence mutable here and on the
  // list.
  mutable std::mutex mutex_;
  mutable std::vector<test_support::ThreadView> seen_;
};

class DefaultInternetAdapterTest : public ::testing::Test {
 protected:
  HostOptions watched_stand_ins() {
    HostOptions options;
    // The callback fills the fixture's three pointers, so it has to have run before seed() or a
    // test uses them.
    options.seed = [this](platform::TestPlatform& platform) {
      ip_helper = platform.standins().ip_helper;
      network_list = platform.standins().network_connections;
      watched = std::make_shared<WatchedIpHelper>(platform.ip_helper);
      platform.wrap(&platform::Platform::ip_helper, watched);
    };
    return options;
  }

  // A failed ASSERT leaves this helper but not the test that called it. Tests that read records
  // call it first.
  void open_store() {
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
  }

  void seed(platform::standin::IpHelperTables tables, std::vector<NetworkInfo> networks = {}) {
    ip_helper->seed(std::move(tables));
    platform::standin::NetworkList list;
    list.networks = std::move(networks);
    network_list->seed(std::move(list));
  }

  std::shared_ptr<platform::standin::IpHelperStandin> ip_helper;
  std::shared_ptr<platform::standin::NetworkConnectionsStandin> network_list;
  std::shared_ptr<WatchedIpHelper> watched;
  // Declared last because members are initialised in order: the seed callback given to the host
  // writes to the pointers above, which have to exist by then.
  Host host{watched_stand_ins()};
};

// One host serves all the cases and is seeded anew for each, so an answer kept from an earlier
// call would fail the next case.
TEST_F(DefaultInternetAdapterTest, PicksByTheRulesAndAnswersInTheFixedKeyOrder) {
  for (const auto& c : pick_cases()) {
    seed({.adapters = c.adapters, .routes = c.routes}, c.networks);
    const Json context = host.call("native_network_quality_context");
    // Stops here if the command failed, since the lines below index the ok member of a const
    // value.
    ASSERT_TRUE(context.contains("ok")) << c.name << ": " << context;
    EXPECT_EQ(core::to_json_text(context["ok"]), c.context) << c.name;
    // A null answer has no isWireless to read, so is_object() is asked first; is_wifi is then
    // expected to say false.
    const bool wireless = context["ok"].is_object() && context["ok"]["isWireless"] == true;
    EXPECT_EQ(host.call("is_wifi"), Json({{"ok", wireless}})) << c.name;
  }
}

TEST_F(DefaultInternetAdapterTest, IsWifiTellsWirelessFromWiredAndMobileBroadband) {
  for (const auto& [adapter, wifi] :
       {std::pair{kEthernetAdapter, false}, std::pair{kWifiAdapter, true}, std::pair{kMobileAdapter, false}}) {
    // With a single adapter, one route and no profile, the choice is settled and the answer
    // depends on the interface type alone.
    seed({.adapters = {adapter}, .routes = {route(adapter.if_index, 1)}});
    EXPECT_EQ(host.call("is_wifi"), Json({{"ok", wifi}})) << adapter.if_type;
  }
}

TEST_F(DefaultInternetAdapterTest, ListFailuresAreTheContextsErrorAndIsWifisOneWarning) {
  open_store();
  // The result 87 makes the adapter listing fail even though an adapter and a route are seeded.
  seed({.adapters = {kEthernetAdapter}, .adapters_result = 87, .routes = {route(5, 1)}});
  const Json failed = host.call("native_network_quality_context");
  ASSERT_TRUE(failed["err"]["error_id"].is_string()) << failed;
  // The error id is made at run time, so it is copied from the answer; the rest of the error
  // object is compared in full.
  EXPECT_EQ(failed, Json({{"err",
                           {{"__native_log_error", 1},
                            {"original", "GetAdaptersAddresses failed: 87"},
                            {"error_id", failed["err"]["error_id"]}}}}));
  EXPECT_EQ(host.call("is_wifi"), Json({{"ok", false}}));

  // A failed forward table ends the query before the profiles are read.
  seed({.adapters = {kEthernetAdapter}, .routes = {route(5, 1)}, .routes_result = 1168},
       {network(kNet1, kEthernetId, 0x40)});
  EXPECT_EQ(host.call("native_network_quality_context")["err"]["original"], "GetIpForwardTable2 failed: 1168");
  EXPECT_EQ(host.call("is_wifi"), Json({{"ok", false}}));

  // No adapters (ERROR_NO_DATA) is no failure: false without a warning.
  seed({.routes = {route(5, 1)}});
  EXPECT_EQ(host.call("is_wifi"), Json({{"ok", false}}));

  // Three is_wifi calls leave two warnings: one for 87, one for 1168 and none for the empty
  // adapter list.
  EXPECT_EQ(stable_records(host, kWarnEvent, 2), (std::vector{failure_warning("GetAdaptersAddresses failed: 87"),
                                                              failure_warning("GetIpForwardTable2 failed: 1168")}));
  EXPECT_EQ(host.records(kProfileEvent, 1).size(), 1u) << "only the no-data call reads the profiles";
  // is_wifi succeeds with false after a failure too.
  EXPECT_EQ(completions(host, "is_wifi", 3),
            std::vector(3, finished("is_wifi", "debug", {{"outcome", "success"}, {"result", false}})));
  // The error field holds JSON text, so the message keeps its own quotes inside the string.
  EXPECT_EQ(
      completions(host, "native_network_quality_context", 2),
      (std::vector{
          finished("native_network_quality_context", "error",
                   {{"outcome", "failed"}, {"result", nullptr}, {"error", "\"GetAdaptersAddresses failed: 87\""}}),
          finished("native_network_quality_context", "error",
                   {{"outcome", "failed"}, {"result", nullptr}, {"error", "\"GetIpForwardTable2 failed: 1168\""}})}));
}

TEST_F(DefaultInternetAdapterTest, EachCommandRunsOnItsNamedThreadUnderTheCallsContextAndRecordsItsAnswer) {
  open_store();
  seed({.adapters = {kWifiAdapter}, .routes = {route(7, 1)}}, {network(kNet2, kWifiId, 0x40)});
  const Json context = {{"trace_id", "t-9"}};
  EXPECT_EQ(host.call("is_wifi", {{"logContext", context}}), Json({{"ok", true}}));
  EXPECT_EQ(host.call("native_network_quality_context", {{"logContext", context}}),
            Json({{"ok", Json::parse(answer(fingerprint(kNet2, kWifiId), true, kWifiId))}}));

  const auto seen = watched->seen();
  // Two entries mean that each command listed the adapters once; the size is checked before the
  // entries are indexed.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].thread_name, "is_wifi");
  EXPECT_EQ(seen[1].thread_name, "network-quality-context");
  // The trace id was given with the call, so finding it on the worker threads shows that the log
  // context is handed over to them.
  for (const auto& view : seen) EXPECT_EQ(view.context.trace_id, "t-9") << view.thread_name;

  for (const char* operation : {"is_wifi", "native_network_quality_context"}) {
    const auto started = host.records("native." + std::string(operation) + ".started", 1);
    ASSERT_EQ(started.size(), 1u) << operation;
    EXPECT_EQ(started[0]["trace_id"], "t-9") << operation;
  }
  EXPECT_EQ(completions(host, "is_wifi", 1),
            std::vector{finished("is_wifi", "debug", {{"outcome", "success"}, {"result", true}})});
  EXPECT_EQ(
      completions(host, "native_network_quality_context", 1),
      std::vector{finished(
          "native_network_quality_context", "debug",
          {{"outcome", "success"},
           {"result",
            {{"fingerprint", std::string(kNet2) + ":" + kWifiId}, {"isWireless", true}, {"adapterGuid", kWifiId}}}})});
}

TEST_F(DefaultInternetAdapterTest, AWorkerThatEndsAbnormallyIsTheContextsErrorAndIsWifisWarning) {
  test_support::PanicCapture quiet;
  open_store();
  // Set after the store is open, so that the panic falls in the two commands below.
  watched->panics = true;
  EXPECT_EQ(host.call("is_wifi"), Json({{"ok", false}}));
  EXPECT_EQ(host.call("native_network_quality_context")["err"]["original"], "network-quality-context thread panicked");
  // The context command's panic goes into its answer and adds no second warning under this event.
  EXPECT_EQ(stable_records(host, kWarnEvent, 1), std::vector{failure_warning("is_wifi thread panicked")});
}

TEST_F(DefaultInternetAdapterTest, AContextOfTheWrongShapeIsRefusedWithoutRecords) {
  open_store();
  // The arguments are refused before the command begins, so the error is a plain string without an
  // error id and no started record follows.
  EXPECT_EQ(host.call("is_wifi", {{"logContext", 5}}),
            Json({{"err",
                   "invalid args `logContext` for command `is_wifi`: invalid type: integer `5`, expected "
                   "struct LogContext"}}));
  EXPECT_TRUE(host.records("native.is_wifi.started").empty());
}

}  // namespace
}  // namespace tarvelix::network
