// The stand-in network lists: the seed's JSON form with per-element
// failures, listing failures, and holding a listing until it is released.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/json.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/network_list_json.h"
#include "platform/windows/guid.h"
#include "support/eventually.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// The same GUID that the seeds below spell as text. Its last eight bytes run through the final two
// groups, 8E9F and 0A1B2C3D4E5F.
constexpr Guid kAdapter{0x9D3C5E8A, 0x1F2B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
// The value is too large for a positive int32, hence the cast, which keeps the bits. Seeds write
// those bits as the unsigned decimal 2147500037.
constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005);

ComError failure(std::int32_t hresult = kEFail, std::optional<std::string> description = std::nullopt) {
  return {hresult, std::move(description)};
}

// An unreadable seed fails the test but still returns an empty list, as a function that returns a
// value can't use ASSERT_TRUE.
NetworkList seeded_list(std::string_view text) {
  auto list = network_list_from_json(Json::parse(text));
  EXPECT_TRUE(list) << list.error();
  return list ? *list : NetworkList{};
}

TEST(Guid, TextFormIsUpperCaseWithoutBracesAndReadsBackEitherWay) {
  EXPECT_EQ(guid_text(kAdapter), "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F");
  // Small numbers are padded with zeros to the full width of their group.
  EXPECT_EQ(guid_text(Guid{0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x4}}), "00000001-0002-0003-0000-000000000004");
  EXPECT_EQ(guid_from_text("{9d3c5e8a-1f2b-4c6d-8e9f-0a1b2c3d4e5f}"), kAdapter);
  EXPECT_EQ(guid_from_text("9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F"), kAdapter);
  // Several of these have the right length, so counting characters isn't enough to refuse them.
  // One has a dash moved by a place and keeps 36 characters; the one in double braces has 38, just
  // like a GUID in single braces. The others are empty, lack the closing brace or hold a G, which
  // is no hex digit.
  for (const auto bad : {"", "{9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F", "9D3C5E8A-1F2B-4C6D-8E9F0-A1B2C3D4E5F",
                         "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5G", "{{9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E}}"}) {
    EXPECT_EQ(guid_from_text(bad), std::nullopt) << bad;
  }
}

// A property in the seed is either its plain value or an object with an hresult, and the second
// form makes only that property fail. Its neighbours in the same network or connection can still
// be read.
TEST(NetworkListJson, ReadsNetworksAndConnectionsWithTheirFailures) {
  const auto list = seeded_list(R"({
    "networks": [
      {"id": "{5F1A0000-0000-0000-0000-000000000001}", "name": " Network ", "connectivity": 64,
       "connections": [{"adapterId": "9d3c5e8a-1f2b-4c6d-8e9f-0a1b2c3d4e5f", "connectivity": {"hresult": 2147500037}},
                       {"adapterId": {"hresult": 2147500037, "description": "gone"}}]},
      {"name": {"hresult": 2147500037}, "connections": {"hresult": 2147500037}}],
    "connections": [{"guid": "{9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F}", "status": 7}, null, {"hresult": 2147500037}]})");
  const NetworkConnectionsStandin standin(list);
  const auto networks = standin.networks();
  ASSERT_TRUE(networks);
  ASSERT_EQ(networks->size(), 2u);
  const auto& first = (*networks)[0];
  EXPECT_EQ(first.id, (Guid{0x5F1A0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}));
  // The spaces around the name are kept.
  EXPECT_EQ(first.name, " Network ");
  EXPECT_EQ(first.connectivity, 64u);
  ASSERT_TRUE(first.connections);
  ASSERT_EQ(first.connections->size(), 2u);
  EXPECT_EQ((*first.connections)[0].adapter_id, kAdapter);
  EXPECT_EQ((*first.connections)[0].connectivity, std::unexpected(failure()));
  EXPECT_EQ((*first.connections)[1].adapter_id, std::unexpected(failure(kEFail, "gone")));
  // A connectivity the seed leaves out reads as 0, not as a failure.
  EXPECT_EQ((*first.connections)[1].connectivity, 0u);
  const auto& second = (*networks)[1];
  EXPECT_EQ(second.id, Guid{});
  EXPECT_EQ(second.name, std::unexpected(failure()));
  // The failure covers the whole list of connections, yet the network itself is still listed.
  EXPECT_EQ(second.connections, std::unexpected(failure()));

  const auto connections = standin.connections();
  ASSERT_TRUE(connections);
  // Entries keep their places. A null in the seed becomes an empty entry, and an element with an
  // hresult becomes an error within a listing that itself succeeds.
  const std::vector<NetConnectionEntry> expected{NetConnectionProperties{kAdapter, 7}, std::nullopt,
                                                 std::unexpected(failure())};
  EXPECT_EQ(*connections, expected);
}

TEST(NetworkListJson, ListingFailuresNameTheCall) {
  const NetworkConnectionsStandin standin(seeded_list(R"({
    "networksFailure": {"call": "createInstance", "hresult": 2147746132},
    "connectionsFailure": {"call": "enumerate", "hresult": 2147500037, "description": "busy"}})"));
  // The seed's 2147746132 is 0x80040154 in decimal. The error carries the call that failed along
  // with the code, and the two listings fail independently of each other.
  EXPECT_EQ(standin.networks().error(),
            (NetworkListError{NetworkListCall::create_instance, failure(static_cast<std::int32_t>(0x80040154))}));
  EXPECT_EQ(standin.connections().error(), (NetworkListError{NetworkListCall::enumerate, failure(kEFail, "busy")}));
}

TEST(NetworkListJson, RefusesSeedsItCannotRead) {
  struct Case {
    const char* json;
    const char* error;
  };
  // An hresult in a seed is read as unsigned, so -5 is refused. Its presence also decides how a
  // connection is read: with it, the element is a failure and "status" is an unknown field;
  // without it, the element is a connection and a missing "status" is the error.
  const Case cases[] = {
      {R"(null)", "invalid type: null, expected struct NetworkList"},
      {R"({"network": []})",
       "unknown field `network`, expected one of `networks`, `connections`, `networksFailure`, `connectionsFailure`, "
       "`callFailures`"},
      {R"({"networks": [{"id": "x"}]})", "`networks`: network 0: `id`: invalid value: string \"x\", expected a GUID"},
      {R"({"networks": [{"connections": [{"adapterId": 1}]}]})",
       "`networks`: network 0: `connections`: connection 0: `adapterId`: invalid type: integer `1`, expected a string"},
      {R"({"networks": [{"connectivity": {"hresult": -5}}]})",
       "`networks`: network 0: `connectivity`: `hresult`: invalid value: integer `-5`, expected u32"},
      {R"({"connections": [{"guid": "{9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F}"}]})",
       "`connections`: connection 0: missing field `status`"},
      {R"({"connections": [{"hresult": 1, "status": 2}]})",
       "`connections`: connection 0: unknown field `status`, expected `hresult` or `description`"},
      {R"({"networksFailure": {"call": "next", "hresult": 1}})",
       "`networksFailure`: `call`: unknown variant `next`, expected `createInstance` or `enumerate`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto list = network_list_from_json(Json::parse(c.json));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), c.error);
  }
}

TEST(NetworkConnectionsStandin, ConnectionCallsChangeNameAndStatusByTheirRules) {
  constexpr Guid kOther{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  // The third connection has no name in the seed and is listed with an empty one. The null between
  // the two has no GUID that a call could match.
  NetworkConnectionsStandin standin(seeded_list(R"({"connections": [
      {"guid": "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F", "status": 7, "name": "Ethernet"}, null,
      {"guid": "11111111-2222-3333-4444-555555555555", "status": 2}]})"));
  const auto not_found = std::unexpected(failure(static_cast<std::int32_t>(0x80070490)));
  const std::expected<void, ComError> ok;
  EXPECT_EQ(standin.set_proxy_blanket(kAdapter), ok);
  // The zero GUID belongs to neither seeded connection, so the rename and the disconnect after it
  // both find nothing to change.
  EXPECT_EQ(standin.rename(Guid{}, "LAN"), not_found);
  EXPECT_EQ(standin.disconnect(Guid{}), not_found);
  EXPECT_EQ(standin.rename(kAdapter, ""), std::unexpected(failure(static_cast<std::int32_t>(0x80070057))));
  // The clash depends on the order of calls: the adapter still has the name "Ethernet" here and
  // gives it up only two renames later.
  EXPECT_EQ(standin.rename(kOther, "Ethernet"), std::unexpected(failure(static_cast<std::int32_t>(0x800700B7))));
  EXPECT_EQ(standin.rename(kAdapter, "Ethernet"), ok);  // its own name is no clash
  EXPECT_EQ(standin.rename(kAdapter, "Ethernet 2"), ok);
  // Connecting takes the adapter's status from 7 to 2, and the disconnect below takes the other's
  // from 2 to 0.
  EXPECT_EQ(standin.connect(kAdapter), ok);
  EXPECT_EQ(standin.disconnect(kOther), ok);
  const std::vector<NetConnectionEntry> expected{NetConnectionProperties{kAdapter, 2, "Ethernet 2"}, std::nullopt,
                                                 NetConnectionProperties{kOther, 0, ""}};
  EXPECT_EQ(standin.connections(), expected);
  // Refused calls are recorded as well: one proxy blanket, five renames, two disconnects and one
  // connect make nine. Listing the connections isn't among them and has a count of its own.
  EXPECT_EQ(standin.calls().size(), 9u);
  // The record keeps the arguments as they were given, even though this rename found no
  // connection.
  EXPECT_EQ(standin.calls()[1], (NetConnectionCallRecord{NetConnectionCall::rename, Guid{}, "LAN"}));
  EXPECT_EQ(standin.connection_listings(), 1u);
}

// Without the seeded failures these calls would pass for a connection that exists: the rename
// would set "LAN" and the disconnect would set status 0. The unchanged listing afterwards shows
// that a failing call stops before it touches the connection.
TEST(NetworkConnectionsStandin, SeededCallFailuresChangeNothing) {
  NetworkConnectionsStandin standin(seeded_list(R"({
    "connections": [{"guid": "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F", "status": 2, "name": "Ethernet"}],
    "callFailures": {"setProxyBlanket": {"hresult": 2147942405}, "rename": {"hresult": 2147500037, "description": "busy"},
                     "disconnect": {"hresult": 2147500037}, "connect": {"hresult": 2147500037}}})"));
  EXPECT_EQ(standin.set_proxy_blanket(kAdapter), std::unexpected(failure(static_cast<std::int32_t>(0x80070005))));
  EXPECT_EQ(standin.rename(kAdapter, "LAN"), std::unexpected(failure(kEFail, "busy")));
  EXPECT_EQ(standin.disconnect(kAdapter), std::unexpected(failure()));
  EXPECT_EQ(standin.connect(kAdapter), std::unexpected(failure()));
  const std::vector<NetConnectionEntry> unchanged{NetConnectionProperties{kAdapter, 2, "Ethernet"}};
  EXPECT_EQ(standin.connections(), unchanged);

  // The vector is a temporary, but the range-based loop keeps it alive until the last pass, so the
  // bindings stay valid.
  for (const auto& [json, error] : std::vector<std::pair<const char*, const char*>>{
           {R"({"callFailures": []})", "`callFailures`: invalid type: sequence, expected struct CallFailures"},
           {R"({"callFailures": {"next": {"hresult": 1}}})",
            "`callFailures`: unknown field `next`, expected one of `setProxyBlanket`, `rename`, `disconnect`, "
            "`connect`"},
           {R"({"callFailures": {"rename": 5}})",
            "`callFailures`: `rename`: invalid type: integer `5`, expected struct ComError"},
           {R"({"connections": [{"guid": "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F", "status": 2, "name": 1}]})",
            "`connections`: connection 0: `name`: invalid type: integer `1`, expected a string"}}) {
    const auto list = network_list_from_json(Json::parse(json));
    ASSERT_FALSE(list) << json;
    EXPECT_EQ(list.error(), error);
  }
}

TEST(NetworkConnectionsStandin, AHeldListingAnswersOnlyOnceReleased) {
  NetworkConnectionsStandin standin(seeded_list(R"({"connections": [null]})"));
  // The hold has to be in place before the other thread starts, or its listing could be answered
  // at once.
  standin.hold();
  // The call blocks, so it needs a thread of its own. The async policy makes sure of one; a
  // deferred call would not start until get, and the wait for a held call would be in vain.
  auto listing = std::async(std::launch::async, [&] { return standin.connections(); });
  // Waiting until the call is counted as held makes the next check mean something: the timeout
  // then comes from the hold and not from a thread that has yet to start.
  ASSERT_TRUE(test_support::eventually([&] { return standin.held_calls() == 1; }));
  EXPECT_EQ(listing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // This must come before get, which would otherwise wait for a listing that is never let go.
  standin.release();
  const auto connections = listing.get();
  ASSERT_TRUE(connections);
  // The seed's single null counts as an element.
  EXPECT_EQ(connections->size(), 1u);
  EXPECT_EQ(standin.held_calls(), 0u);
}

}  // namespace
}  // namespace tarvelix::platform::standin
