// Connectivity by adapter GUIDs through the command, over a seeded network
// list: which flags count, how requested GUIDs are matched, absent versus
// false, the observation of the whole map, the stalled profile read, and the
// records of a query.

#include "network/connectivity.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/network_connections_standin.h"
#include "support/host_harness.h"

namespace tarvelix::network {
namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;
using test_support::HostOptions;

constexpr const char* kCommand = "query_network_connectivity_by_adapter_guids";
constexpr const char* kObservationEvent = "native.common.common.query.network.connectivity.map.count.elapsed.ms";

// One adapter key per flag set, on one network: connectivity -> key.
struct Flagged {
  std::uint32_t connectivity;
  const char* key;
  bool internet;
};
// Internet is true if 0x40 (IPv4) or 0x400 (IPv6) is set, together the mask 0x440. Neither 0x3,
// the two no-traffic bits, nor 0x330, the subnet and local-network bits of both families, shares a
// bit with it. Tests refer to entries by index, so their order matters: 0 is true, 3 is false.
const std::vector<Flagged> kFlagged = {
    {0x40, "A0000000-0000-4000-8000-000000000040", true},   {0x400, "A0000000-0000-4000-8000-000000000400", true},
    {0x440, "A0000000-0000-4000-8000-000000000440", true},  {0x3, "A0000000-0000-4000-8000-000000000003", false},
    {0x330, "A0000000-0000-4000-8000-000000000330", false},
};

platform::standin::NetworkList flagged_networks() {
  // The network's own connectivity is 0 while its connections carry the flags, so a true answer
  // has to come from the adapter's connection and not from the network.
  platform::NetworkInfo network{.id = *platform::guid_from_text("5F1A0000-0000-0000-0000-0000000000A1"),
                                .name = "Office",
                                .connectivity = 0,
                                .connections = std::vector<platform::NetworkConnectionInfo>{}};
  for (const auto& flagged : kFlagged) {
    network.connections->push_back({*platform::guid_from_text(flagged.key), flagged.connectivity});
  }
  platform::standin::NetworkList list;
  list.networks = {network};
  return list;
}

// The answer as a JSON object compared without regard to key order, which
// the answer does not define.
nlohmann::json answer_of(Host& host, Json guids) {
  const Json answer = host.call(kCommand, {{"guids", std::move(guids)}});
  EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_object()) << answer;
  return nlohmann::json::parse(answer.value("ok", Json::object()).dump());
}

class ConnectivityTest : public ::testing::Test {
 protected:
  HostOptions stand_ins() {
    HostOptions options;
    options.seed = [this](platform::TestPlatform& platform) {
      clock = platform::with_manual_clock(platform);
      network_list = platform.standins().network_connections;
      network_list->seed(flagged_networks());
    };
    return options;
  }

  void open_store() {
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<platform::standin::NetworkConnectionsStandin> network_list;
  // Must stay the last member: the seeding callback writes clock and network_list through this, so
  // both have to be constructed before the host and outlive it.
  Host host{stand_ins()};
};

TEST_F(ConnectivityTest, EitherInternetBitIsTrueAndLocalOrNoTrafficIsFalse) {
  Json guids = Json::array();
  nlohmann::json expected = nlohmann::json::object();
  for (const auto& flagged : kFlagged) {
    guids.push_back(flagged.key);
    expected[flagged.key] = flagged.internet;
  }
  EXPECT_EQ(answer_of(host, guids), expected);
}

TEST_F(ConnectivityTest, RequestedGuidsAreMatchedAsAdapterKeysAndUnknownOnesAreAbsentNotFalse) {
  const std::string internet = kFlagged[0].key;
  std::string lower = internet;
  // tolower is undefined for negative values, hence the unsigned char cast.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Braced lower case, plain and doubly braced spellings reduce to one key, so three requests give
  // one entry, named by the upper-case key and not by the text sent.
  EXPECT_EQ(answer_of(host, {"{" + lower + "}", internet, "{{" + internet + "}}"}), nlohmann::json({{internet, true}}));
  // Once its braces are dropped, "{}" leaves an empty key, the same as the empty text, and matches
  // no adapter.
  EXPECT_EQ(answer_of(host, {" " + internet, internet + " ", "B0000000-0000-4000-8000-000000000001", "", "{}"}),
            nlohmann::json::object())
      << "blanks are not trimmed; an adapter without a network connection is left out";
  EXPECT_EQ(answer_of(host, Json::array()), nlohmann::json::object());
}

TEST_F(ConnectivityTest, ObservesTheCountOfEveryKnownAdapterAndRecordsTheAnswerAsAQuery) {
  open_store();
  const Json context = {{"trace_id", "t-3"}};
  EXPECT_EQ(host.call(kCommand, {{"guids", Json::array()}, {"logContext", context}}), Json({{"ok", Json::object()}}));
  EXPECT_EQ(host.call(kCommand, {{"guids", {kFlagged[3].key}}, {"logContext", context}}),
            Json({{"ok", {{kFlagged[3].key, false}}}}));

  const auto observations = host.records(kObservationEvent, 2);
  ASSERT_EQ(observations.size(), 2u);
  for (const auto& record : observations) {
    EXPECT_EQ(record["level"], "debug");
    EXPECT_EQ(record["module"], "native");
    EXPECT_EQ(record["message"], "Native query observation");
    EXPECT_EQ(record["trace_id"], "t-3");
    // Both observations count 5, the size of the whole map, though the calls asked for zero GUIDs
    // and one GUID.
    EXPECT_EQ(RecordJson::parse(record["details_json"].get<std::string>()), RecordJson({{"count", kFlagged.size()}}));
  }
  EXPECT_TRUE(host.records("native." + std::string(kCommand) + ".started").empty());
  const auto finished = host.records("native." + std::string(kCommand) + ".finished", 2);
  ASSERT_EQ(finished.size(), 2u);
  const auto last = RecordJson::parse(finished[1]["details_json"].get<std::string>());
  EXPECT_EQ(last["outcome"], "success");
  EXPECT_EQ(last["result"], RecordJson({{kFlagged[3].key, false}}));
  EXPECT_EQ(finished[1]["trace_id"], "t-3");
}

TEST_F(ConnectivityTest, AProfileReadThatStallsPastItsLimitAnswersTheEmptyObject) {
  network_list->hold();
  // Sent without waiting for the answer, since the held read would keep call() from returning
  // until the clock moves.
  const int id = host.send_call(kCommand, {{"guids", {kFlagged[0].key}}});
  // The clock must not move before the command waits on it: a limit counted from after the jump
  // would not be reached.
  ASSERT_TRUE(clock->await_waiters(1));
  clock->advance(std::chrono::milliseconds(1200));
  // Running out of time is not reported as an error; the caller gets the same answer as for
  // adapters that are unknown.
  EXPECT_EQ(host.answer(id), Json({{"ok", Json::object()}}));
  network_list->release();
  // The empty answer is not kept: once the read is free, the same request finds the adapter.
  EXPECT_EQ(answer_of(host, {kFlagged[0].key}), nlohmann::json({{kFlagged[0].key, true}}));
}

TEST_F(ConnectivityTest, GuidsMustBeAListOfTexts) {
  // Refused arguments give err as plain text, not as the object with original and error_id that a
  // failure of a command's work gives.
  EXPECT_EQ(host.call(kCommand, {{"guids", {1}}}),
            Json({{"err",
                   "invalid args `guids` for command `query_network_connectivity_by_adapter_guids`: invalid "
                   "type: integer `1`, expected a string"}}));
  // A missing list is an error, whereas an empty one is a valid request answered with an empty
  // object.
  EXPECT_EQ(host.call(kCommand),
            Json({{"err",
                   "invalid args `guids` for command `query_network_connectivity_by_adapter_guids`: command "
                   "query_network_connectivity_by_adapter_guids missing required key guids"}}));
}

}  // namespace
}  // namespace tarvelix::network
