// The virtual NIC commands as the page calls them, against the real client.

#include <gtest/gtest.h>

#include <regex>

#include "vpn_client/client_commands.h"
#include "vpn_client/real_client_fixture.h"

namespace tarvelix::test_support {
namespace {

using core::Json;
using logstore::RecordJson;

// The page form, keys in their fixed order.
Json nic(const std::string& status, const std::string& mac) {
  // The keys go in one by one because some tests below compare the serialized text, where another
  // order would count as a difference.
  Json out = Json::object();
  out["name"] = "tvx";
  out["status"] = status;
  out["mac"] = mac;
  return out;
}

// Parses the stored details of each record of the event, in the order the host returns them. A row
// without details_json becomes an empty object, so it shows up as a mismatch in the comparison
// instead of stopping the parse.
std::vector<RecordJson> fields_of(const Host& host, std::string_view event) {
  std::vector<RecordJson> out;
  for (const auto& row : host.records(event)) out.push_back(RecordJson::parse(row.value("details_json", "{}")));
  return out;
}

using NicCommandsTest = RealClientCommandsTest;

// Takes one NIC through its whole life on one host. The order of the calls matters: the record
// checks at the end compare the observations that these calls left behind, so an added list or
// query call changes the expected lists.
TEST_F(NicCommandsTest, ListQueryCreateEnableDisableDelete) {
  EXPECT_EQ(call("ov_client_list_nic"), ok(Json::array()));
  EXPECT_EQ(call("ov_client_query_nic"), ok(nullptr));
  EXPECT_EQ(call("ov_client_create_nic"), ok(nullptr));

  // The client chooses the MAC, so the test reads it from this listing and expects the same one
  // for as long as the NIC exists. The assertion on the size protects the index into the array.
  const Json listed = call("ov_client_list_nic");
  ASSERT_TRUE(listed.contains("ok") && listed["ok"].size() == 1) << listed;
  const std::string mac = listed["ok"][0].value("mac", "");
  EXPECT_FALSE(mac.empty());
  // Comparing text rather than values also pins the order of the keys that the page receives.
  EXPECT_EQ(core::to_json_text(listed), core::to_json_text(ok(Json::array({nic("Enabled", mac)}))));
  EXPECT_EQ(completion_details(host(), "ov_client_list_nic")["result"],
            RecordJson::array({{{"mac", mac}, {"name", "tvx"}, {"status", "Enabled"}}}));

  // Disabling changes the status but must keep the name and the MAC.
  EXPECT_EQ(call("ov_client_disable_nic"), ok(nullptr));
  EXPECT_EQ(core::to_json_text(call("ov_client_query_nic")), core::to_json_text(ok(nic("Disabled", mac))));
  EXPECT_EQ(call("ov_client_enable_nic"), ok(nullptr));
  EXPECT_EQ(call("ov_client_query_nic"), ok(nic("Enabled", mac)));

  // The client's refusals reach the page as its CommandError text.
  EXPECT_EQ(
      original(call("ov_client_create_nic")),
      R"({"cause":{"code":30,"error":1,"error_code":30,"function":"CreateVLan","source":"softether-rpc"},"code":30,"message":"SoftEther rpc CreateVLan failed with error code 30","operation":"create_nic","source":"softether-rpc"})");

  // Deleting a NIC makes the query answer null again, while deleting or enabling it once more is
  // refused with code 29.
  EXPECT_EQ(call("ov_client_delete_nic"), ok(nullptr));
  EXPECT_EQ(call("ov_client_query_nic"), ok(nullptr));
  EXPECT_EQ(
      original(call("ov_client_delete_nic")),
      R"({"cause":{"code":29,"error":1,"error_code":29,"function":"DeleteVLan","source":"softether-rpc"},"code":29,"message":"SoftEther rpc DeleteVLan failed with error code 29","operation":"DeleteVLan","source":"softether-rpc"})");
  EXPECT_EQ(
      original(call("ov_client_enable_nic")),
      R"({"cause":{"code":29,"error":1,"error_code":29,"function":"EnableVLan","source":"softether-rpc"},"code":29,"message":"SoftEther rpc EnableVLan failed with error code 29","operation":"EnableVLan","source":"softether-rpc"})");

  // The count and found observations, the set-up's listing first.
  EXPECT_EQ(fields_of(host(), "native.ov_client_cmd.ov.client.list.nic.count.ms"),
            (std::vector<RecordJson>{{{"count", 0}}, {{"count", 0}}, {{"count", 1}}}));
  // The four query calls give these four observations: before the create, after the disable, after
  // the enable and after the delete.
  const RecordJson absent{{"available", false}, {"adapterName", nullptr}, {"status", nullptr}};
  auto found = [](const char* status) {
    return RecordJson{{"available", true}, {"adapterName", "tvx"}, {"status", status}};
  };
  EXPECT_EQ(fields_of(host(), "native.ov_client_cmd.ov.client.query.nic.found.mac.ms"),
            (std::vector<RecordJson>{absent, found("Disabled"), found("Enabled"), absent}));
  // Queries write no start record; changes do.
  EXPECT_TRUE(host().records("native.ov_client_query_nic.started").empty());
  // The refused second delete also wrote its start record, hence two.
  EXPECT_EQ(host().records("native.ov_client_delete_nic.started").size(), 2u);
}

// Three successful calls cover the three starting points: no NIC, a disabled one, and one already
// enabled. The unchanged MAC shows that the later calls reuse the NIC instead of creating another.
TEST_F(NicCommandsTest, EnsureNicReadyCreatesOrEnablesAndReportsAFreshListing) {
  const Json created = call("ov_client_ensure_nic_ready");
  ASSERT_TRUE(created.contains("ok") && created["ok"].is_object()) << created;
  const std::string mac = created["ok"].value("mac", "");
  EXPECT_EQ(core::to_json_text(created), core::to_json_text(ok(nic("Enabled", mac))));

  EXPECT_EQ(call("ov_client_disable_nic"), ok(nullptr));
  EXPECT_EQ(call("ov_client_ensure_nic_ready"), ok(nic("Enabled", mac)));  // enabled again
  EXPECT_EQ(call("ov_client_ensure_nic_ready"), ok(nic("Enabled", mac)));  // nothing to change
  EXPECT_EQ(completion_details(host(), "ov_client_ensure_nic_ready")["result"],
            (RecordJson{{"mac", mac}, {"name", "tvx"}, {"status", "Enabled"}}));

  // A name the client refuses: the create error, and no done record.
  EXPECT_EQ(
      original(call("ov_client_ensure_nic_ready", Json::object(), {{"nicName", "tvx@"}})),
      R"({"cause":{"code":32,"error":1,"error_code":32,"function":"CreateVLan","source":"softether-rpc"},"code":32,"message":"SoftEther rpc CreateVLan failed with error code 32","operation":"create_nic","source":"softether-rpc"})");

  // Four calls have started so far, but the refused name ended in an error, so just three done
  // records follow.
  EXPECT_EQ(messages_of(host(), "native.ov_client_cmd.ov.client.ensure.nic.ready.start"),
            std::vector<std::string>(4, "[OV_CLIENT] ensure_nic_ready start"));
  const auto done = messages_of(host(), "native.ov_client_cmd.ov.client.ensure.nic.ready.done.found.mac.ms");
  ASSERT_EQ(done.size(), 3u);
  // The MAC is fixed in the pattern and the elapsed time is left open; regex_match has to cover
  // the whole message, so extra text fails.
  const std::regex form("\\[OV_CLIENT\\] ensure_nic_ready done found=true mac=" + mac + " [0-9]+ms");
  for (const auto& message : done) EXPECT_TRUE(std::regex_match(message, form)) << message;
}

// The leading blank is caught by the command's own validation, so the answer is plain text. The
// name "tvx@" in the test above passes that validation and comes back as an RPC error with code
// 32.
TEST_F(NicCommandsTest, AnInvalidConfigIsRefusedBeforeTheClientIsAsked) {
  EXPECT_EQ(original(call("ov_client_ensure_nic_ready", Json::object(), {{"nicName", " tvx"}})),
            "invalid SoftEther target name");
  EXPECT_EQ(call("ov_client_list_nic"), ok(Json::array()));  // nothing was created
  // Its own start record comes before the validation; no done record follows.
  EXPECT_EQ(messages_of(host(), "native.ov_client_cmd.ov.client.ensure.nic.ready.start").size(), 1u);
  EXPECT_TRUE(host().records("native.ov_client_cmd.ov.client.ensure.nic.ready.done.found.mac.ms").empty());
}

}  // namespace
}  // namespace tarvelix::test_support
