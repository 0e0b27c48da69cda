#include <gtest/gtest.h>

#include <map>

#include "softether/account_rpc.h"
#include "softether/account_updaters.h"
#include "softether/fake_client_service.h"
#include "softether/vlan_rpc.h"

namespace tarvelix::softether {
namespace {

using test_support::RecordedCall;

SoftEtherPack without_function_name(SoftEtherPack pack) {
  std::erase_if(pack.elements, [](const PackElement& e) { return e.name == "function_name"; });
  return pack;
}

// The fake service holding accounts: GetAccount answers what SetAccount or
// CreateAccount stored, or error 36.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.set_handler([this](const RecordedCall& call) -> test_support::ServiceReply {
      const std::string name = pack_get_str(call.request, "AccountName");
      if (call.function == "GetAccount") {
        auto found = accounts.find(name);
        if (found == accounts.end()) return test_support::error_reply(36);
        return test_support::ok_reply(found->second);
      }
      if (call.function == "SetAccount" || call.function == "CreateAccount")
        accounts[name] = without_function_name(call.request);
      return next_reply ? *next_reply : test_support::ok_reply();
    });
  }

  std::vector<std::string> functions() const {
    std::vector<std::string> out;
    for (const auto& c : service.calls()) out.push_back(c.function);
    return out;
  }

  void store(const SoftEtherAccount& account) {
    SoftEtherPack pack;
    build_account_pack(pack, account);
    accounts[account.account_name] = pack;
  }

  SoftEtherAccount stored(const std::string& name) { return account_from_pack(accounts.at(name)); }

  test_support::FakeClientService service;
  ClientRpcEnvironment env = test_support::environment_for_ports({service.port()});
  std::map<std::string, SoftEtherPack> accounts;
  std::optional<test_support::ServiceReply> next_reply;
};

TEST_F(OperationsTest, EnumVlanReadsExactlyNumItemEntries) {
  SoftEtherPack reply;
  pack_add(reply, "NumItem", PackValue::from_int(2));
  pack_add(reply, "DeviceName", PackValue::from_unistr("nic1"));
  pack_add(reply, "Enabled", PackValue::from_int(1));
  pack_add(reply, "MacAddress", PackValue::from_str("5E-00-11-22-33-44"));
  pack_add(reply, "Guid", PackValue::from_str("{ABC}"));
  next_reply = test_support::ok_reply(reply);

  auto vlans = rpc_enum_vlan(env);
  ASSERT_TRUE(vlans) << vlans.error().message;
  ASSERT_EQ(vlans->size(), 2u);
  EXPECT_EQ((*vlans)[0], (SoftEtherVlan{"nic1", true, "5E-00-11-22-33-44", "", "", "{ABC}"}));
  EXPECT_EQ((*vlans)[1], SoftEtherVlan{});

  next_reply = test_support::ok_reply();
  EXPECT_EQ(rpc_enum_vlan(env), std::vector<SoftEtherVlan>{});
}

TEST_F(OperationsTest, EnumVlanDoesNotFollowAForgedCountFarPastItsValues) {
  SoftEtherPack reply;
  pack_add(reply, "NumItem", PackValue::from_int(0xFFFFFFFF));
  next_reply = test_support::ok_reply(reply);
  auto vlans = rpc_enum_vlan(env);
  ASSERT_TRUE(vlans);
  EXPECT_EQ(vlans->size(), 65536u);
}

TEST_F(OperationsTest, DeviceOperationsSendTheDeviceNameAsStr) {
  using Operation = std::expected<void, CommandError> (*)(const ClientRpcEnvironment&, const std::string&);
  const std::pair<Operation, const char*> cases[] = {{rpc_create_vlan, "CreateVLan"},
                                                     {rpc_delete_vlan, "DeleteVLan"},
                                                     {rpc_enable_vlan, "EnableVLan"},
                                                     {rpc_disable_vlan, "DisableVLan"}};
  for (const auto& [operation, method] : cases) ASSERT_TRUE(operation(env, "nic1")) << method;
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].function, cases[i].second);
    EXPECT_EQ(calls[i].request.elements[0].name, "DeviceName");
    EXPECT_EQ(calls[i].request.elements[0].values[0], PackValue::from_str("nic1"));
  }
  EXPECT_EQ(service.connections(), 4);  // one connection per operation

  next_reply = test_support::error_reply(1, 38);
  auto refused = rpc_create_vlan(env, "bad/name");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().operation, "create_nic");
  EXPECT_EQ(refused.error().code, 38);
}

TEST_F(OperationsTest, FindAccountTurnsOnlyCode36IntoAbsent) {
  EXPECT_EQ(rpc_find_account(env, "missing"), std::nullopt);

  store(new_account("acc", "h", 443, "hub", "u", "nic"));
  auto found = rpc_find_account(env, "acc");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->hub_name, "hub");

  service.set_handler([](const RecordedCall&) { return test_support::error_reply(37); });
  auto inactive = rpc_find_account(env, "acc");
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().message, "SoftEther account is inactive");

  auto unreachable =
      rpc_find_account(test_support::environment_for_ports({test_support::closed_loopback_port()}), "acc");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, 1);
}

TEST_F(OperationsTest, AccountStatusIsAbsentUnlessActive) {
  next_reply = test_support::error_reply(37);
  EXPECT_EQ(rpc_get_account_status(env, "acc"), std::nullopt);
  next_reply = test_support::error_reply(36);
  EXPECT_EQ(rpc_get_account_status(env, "acc"), std::nullopt);

  SoftEtherPack inactive;
  pack_add(inactive, "Active", PackValue::from_int(0));
  next_reply = test_support::ok_reply(inactive);
  EXPECT_EQ(rpc_get_account_status(env, "acc"), std::nullopt);

  SoftEtherPack active;
  pack_add(active, "Active", PackValue::from_int(1));
  pack_add(active, "Connected", PackValue::from_int(1));
  pack_add(active, "TotalRecvSize", PackValue::from_int(500));  // an Int is not read
  pack_add(active, "TotalSendSize", PackValue::from_int64(1ull << 40));
  next_reply = test_support::ok_reply(active);
  EXPECT_EQ(rpc_get_account_status(env, "acc"), (SoftEtherAccountStatus{true, true, 0, 1ull << 40}));
  EXPECT_EQ(service.calls().back().request.elements[0].values[0], PackValue::from_unistr("acc"));

  next_reply = test_support::error_reply(3);
  auto failed = rpc_get_account_status(env, "acc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().operation, "GetAccountStatus");
}

TEST_F(OperationsTest, CreateAccountReportsAnUnreachableClientBeforeABadServerText) {
  auto unreachable = rpc_create_account(test_support::environment_for_ports({test_support::closed_loopback_port()}),
                                        "a", " ", "h", "u", "d");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, 1);

  auto bad_server = rpc_create_account(env, "a", " ", "h", "u", "d");
  ASSERT_FALSE(bad_server);
  EXPECT_EQ(bad_server.error().message, "ParseHostPort: server is empty");
  EXPECT_TRUE(service.calls().empty());

  ASSERT_TRUE(rpc_create_account(env, "a", "vpn.test:992", "HUB", "user", "nic"));
  EXPECT_EQ(stored("a"), new_account("a", "vpn.test", 992, "HUB", "user", "nic"));
}

TEST_F(OperationsTest, UpdatersChangeOnlyTheirFieldsOnOneConnection) {
  SoftEtherAccount original = new_account("acc", "old.test", 5555, "OLD", "user", "nic");
  original.use_compress = true;
  store(original);

  ASSERT_TRUE(rpc_update_account_endpoint(env, "acc", "new.test", "NEW"));
  ASSERT_TRUE(rpc_set_account_device(env, "acc", "nic2"));
  ASSERT_TRUE(rpc_set_account_username(env, "acc", "other"));
  ASSERT_TRUE(rpc_hide_account_status_window(env, "acc"));
  ASSERT_TRUE(rpc_enable_account_encryption(env, "acc"));
  ASSERT_TRUE(rpc_disable_account_compression(env, "acc"));
  ASSERT_TRUE(rpc_apply_account_detail(env, "acc", SoftEtherAccountDetail{8, 2, 30, true, false, true, true, false}));

  SoftEtherAccount expected = original;
  expected.hostname = "new.test";
  expected.port = 443;
  expected.hub_name = "NEW";
  expected.device_name = "nic2";
  expected.username = "other";
  expected.hide_status_window = true;
  expected.use_compress = false;
  expected.max_connection = 8;
  expected.additional_connection_interval = 2;
  expected.connection_disconnect_span = 30;
  expected.half_connection = true;
  expected.require_bridge_routing_mode = false;
  expected.require_monitor_mode = true;
  expected.no_routing_tracking = true;
  expected.disable_qos = false;
  EXPECT_EQ(stored("acc"), expected);
  EXPECT_EQ(service.connections(), 7);
  EXPECT_EQ(functions().size(), 14u);
}

TEST_F(OperationsTest, UpdatersFailWithoutWritingWhenTheAccountIsMissing) {
  auto missing = rpc_set_account_device(env, "nobody", "nic");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 36);
  EXPECT_EQ(functions(), std::vector<std::string>{"GetAccount"});

  auto bad_server = rpc_update_account_endpoint(env, "nobody", "host:0", "hub");
  ASSERT_FALSE(bad_server);
  EXPECT_EQ(bad_server.error().code, 38);
  EXPECT_EQ(functions().size(), 1u);  // the account was not read
}

TEST_F(OperationsTest, PasswordHashUsesTheUpperCasedUserNameOfTheAccount) {
  const auto hash_of = [](std::string_view input) {
    return sha0_digest({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
  };
  const std::tuple<std::string, std::string> cases[] = {
      {"", "pw"},
      {"User.Name", "pwUSER.NAME"},
      {"user.name", "pwUSER.NAME"},
      {"j\xC3\xA9r\xC3\xB4me", "pwJ\xC3\xA9R\xC3\xB4ME"},
  };
  for (const auto& [username, input] : cases) {
    store(new_account("acc", "h", 443, "hub", username, "nic"));
    ASSERT_TRUE(rpc_set_account_password(env, "acc", "pw", false));
    const SoftEtherAccount written = stored("acc");
    EXPECT_EQ(written.auth_type, 1u);
    EXPECT_EQ(written.hashed_password, hash_of(input)) << username;
  }

  ASSERT_TRUE(rpc_set_account_password(env, "acc", "clear", true));
  EXPECT_EQ(stored("acc").auth_type, 2u);
  EXPECT_EQ(stored("acc").plain_password, "clear");
  EXPECT_EQ(pack_find(accounts.at("acc"), "HashedPassword"), nullptr);
}

TEST_F(OperationsTest, AccountNameTravelsAsUniStr) {
  for (auto operation : {rpc_delete_account, rpc_connect_account, rpc_disconnect_account})
    ASSERT_TRUE(operation(env, "acc"));
  EXPECT_EQ(functions(), (std::vector<std::string>{"DeleteAccount", "Connect", "Disconnect"}));
  for (const auto& call : service.calls())
    EXPECT_EQ(call.request.elements[0], (PackElement{"AccountName", {PackValue::from_unistr("acc")}}));
}

}  // namespace
}  // namespace tarvelix::softether
