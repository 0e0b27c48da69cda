// The account commands as the page calls them, against the real client;
// the account is read back through the client's RPC.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "core/base64.h"
#include "core/digest.h"
#include "softether/account_rpc.h"
#include "softether/fake_client_service.h"
#include "softether/password_hash.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/real_client_fixture.h"

namespace tarvelix::test_support {
namespace {

using core::Json;

// An account's hash covers the password directly followed by the user name in ASCII upper case.
// Callers pass that joined text, so "pw-secret" for user "Tech" becomes "pw-secretTECH".
softether::PasswordHash hash_of(const std::string& text) {
  return softether::sha0_digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Every form in which a secret could have been written down.
std::vector<std::string> written_forms(const std::string& password, const softether::PasswordHash& hash) {
  // The search compares bytes exactly, so hex is listed in both cases and the digest also as its
  // raw bytes.
  return {password, std::string(hash.begin(), hash.end()), core::to_hex_lower(hash), core::to_hex_upper(hash),
          core::base64_encode(hash)};
}

// The files under `folder` (the store, its WAL, the early log) holding any of `forms`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::vector<std::string>& forms) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode and a find over the whole string keep zero bytes in a database file from ending
    // or altering the search.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (const auto& form : forms)
      if (bytes.find(form) != std::string::npos) found.push_back(entry.path().filename().string() + ": " + form);
  }
  return found;
}

class AccountCommandsTest : public RealClientCommandsTest {
 protected:
  // Empty means one of two things: the client has no such account, or the RPC failed, and only the
  // second also fails the test. Callers assert on the result before they read its fields.
  std::optional<softether::SoftEtherAccount> account() {
    auto found = softether::rpc_find_account(environment_for_ports({9931}), "tarvelix");
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::nullopt;
  }

  Json create(const std::string& server, const std::string& hub, const std::string& user, const std::string& password) {
    return call("ov_client_create_account",
                {{"server", server}, {"hub", hub}, {"username", user}, {"password", password}});
  }
};

TEST_F(AccountCommandsTest, DefaultAccountIsCreatedOnceFromTheConfig) {
  EXPECT_EQ(call("ov_client_exist_account"), ok(false));
  EXPECT_EQ(call("ov_client_create_default_account"), ok(nullptr));
  EXPECT_EQ(call("ov_client_exist_account"), ok(true));

  auto made = account();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->hostname, "127.0.0.1");
  EXPECT_EQ(made->port, 9u);
  EXPECT_EQ(made->hub_name, "HUB");
  EXPECT_EQ(made->username, "tarvelix");
  EXPECT_EQ(made->device_name, "tvx");
  EXPECT_EQ(made->auth_type, 1u);
  EXPECT_EQ(made->hashed_password, hash_of("default-secretTARVELIX"));
  EXPECT_TRUE(made->hide_status_window);
  EXPECT_TRUE(made->use_encrypt);
  EXPECT_FALSE(made->use_compress);
  EXPECT_EQ(made->max_connection, 1u);
  EXPECT_EQ(made->additional_connection_interval, 1u);

  // A present account is left as it is, whatever the defaults say now.
  EXPECT_EQ(call("ov_client_create_default_account", Json::object(),
                 {{"defaultServer", "127.0.0.1:7"}, {"defaultHub", "OTHER"}, {"defaultPassword", "changed"}}),
            ok(nullptr));
  EXPECT_EQ(account(), made);

  // One record for each of the two direct calls: the two runs of the default creation add none
  // under this name.
  EXPECT_EQ(host().records("native.ov_client_cmd.ov.client.exist.account.ms").size(), 2u);
}

// Three calls run in turn on one account: the first creates it, the second rewrites it, the third
// is refused. Each result is the baseline for the next step, so their order matters.
TEST_F(AccountCommandsTest, CreateAccountCreatesOrRewritesTheAccount) {
  EXPECT_EQ(create("127.0.0.1:5555", "VPN", "Tech", "pw-secret"), ok(nullptr));
  auto made = account();
  ASSERT_TRUE(made);
  // The port is split off the server text; the rewrite below uses "@" instead of ":" and its 6000
  // must arrive the same way.
  EXPECT_EQ(made->port, 5555u);
  EXPECT_EQ(made->hub_name, "VPN");
  EXPECT_EQ(made->username, "Tech");
  EXPECT_EQ(made->device_name, "tvx");
  EXPECT_EQ(made->hashed_password, hash_of("pw-secretTECH"));  // ASCII upper case of the user name

  // Present: endpoint, hub, device and user name first, so the hash takes the new name.
  EXPECT_EQ(call("ov_client_create_account",
                 {{"server", "127.0.0.1@6000"}, {"hub", "HUB2"}, {"username", "other"}, {"password", ""}},
                 {{"nicName", "tvx2"},
                  {"accountDetail",
                   {{"maxTcp", 4},
                    {"interval", 2},
                    {"ttl", 0},
                    {"half", true},
                    {"bridge", false},
                    {"monitor", false},
                    {"notrack", true},
                    {"noqos", true}}}}),
            ok(nullptr));
  auto changed = account();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->port, 6000u);
  EXPECT_EQ(changed->hub_name, "HUB2");
  EXPECT_EQ(changed->username, "other");
  EXPECT_EQ(changed->device_name, "tvx2");
  EXPECT_EQ(changed->hashed_password, hash_of("OTHER"));  // the empty password
  // The page's names differ from the account's fields: maxTcp becomes max_connection, half becomes
  // half_connection, notrack becomes no_routing_tracking and noqos becomes disable_qos.
  EXPECT_EQ(changed->max_connection, 4u);
  EXPECT_TRUE(changed->half_connection);
  EXPECT_TRUE(changed->no_routing_tracking);
  EXPECT_TRUE(changed->disable_qos);

  // An endpoint that does not parse changes nothing: its error, no done record.
  EXPECT_EQ(
      original(create(" ", "HUB", "u", "p")),
      R"({"cause":null,"code":38,"message":"ParseHostPort: server is empty","operation":null,"source":"softether-rpc"})");
  EXPECT_EQ(account(), changed);

  // The start record is written even when the server text does not parse, and holds that text as
  // sent: three starts, the last with the refused blank, against two done records.
  EXPECT_EQ(messages_of(host(), "native.ov_client_cmd.ov.client.create.account.start.server.hub.user"),
            (std::vector<std::string>{"[OV_CLIENT] create_account start server=127.0.0.1:5555 hub=VPN user=Tech",
                                      "[OV_CLIENT] create_account start server=127.0.0.1@6000 hub=HUB2 user=other",
                                      "[OV_CLIENT] create_account start server=  hub=HUB user=u"}));
  const auto done = messages_of(host(), "native.ov_client_cmd.ov.client.create.account.done.ms");
  // Asserted first because the loop would pass on an empty list.
  ASSERT_EQ(done.size(), 2u);
  for (const auto& message : done)
    EXPECT_TRUE(std::regex_match(message, std::regex("\\[OV_CLIENT\\] create_account done [0-9]+ms"))) << message;
}

// The first delete removes the account and the second meets none, so the client's code 36 must
// come back to the page. Unlike the parse error above, this one names its operation and carries
// the client's own answer as the cause.
TEST_F(AccountCommandsTest, DeleteAsksOnceAndReportsTheClientsRefusal) {
  EXPECT_EQ(call("ov_client_create_default_account"), ok(nullptr));
  EXPECT_EQ(call("ov_client_delete_account"), ok(nullptr));
  EXPECT_EQ(call("ov_client_exist_account"), ok(false));
  EXPECT_EQ(
      original(call("ov_client_delete_account")),
      R"({"cause":{"code":36,"error":1,"error_code":36,"function":"DeleteAccount","source":"softether-rpc"},"code":36,"message":"SoftEther account not found","operation":"DeleteAccount","source":"softether-rpc"})");
}

// An existence check that answered false here would make a stopped client look like one without
// the account. Both creating commands return the same text; the server given parses, so the error
// is the connection's and not the endpoint's.
TEST_F(AccountCommandsTest, AnUnreachableClientIsAnErrorNeverAMissingAccount) {
  stop_client();
  const std::string unreachable =
      R"j({"cause":null,"code":1,"message":"failed to connect to SoftEther client rpc at 127.0.0.1:9934: Connection refused (os error 111)","operation":null,"source":"softether-rpc"})j";
  EXPECT_EQ(original(call("ov_client_exist_account")), unreachable);
  EXPECT_EQ(original(call("ov_client_create_default_account")), unreachable);
  EXPECT_EQ(original(create("127.0.0.1:5555", "VPN", "Tech", "pw-secret")), unreachable);
  // The timing record belongs to a check that got its answer; a failed one leaves none.
  EXPECT_TRUE(host().records("native.ov_client_cmd.ov.client.exist.account.ms").empty());
}

TEST_F(AccountCommandsTest, NoPasswordOrHashIsStoredOrLogged) {
  auto forms = written_forms("default-secret", hash_of("default-secretTARVELIX"));
  for (auto& form : written_forms("pw-secret", hash_of("pw-secretTECH"))) forms.push_back(std::move(form));
  // The calls cover a default creation, a rewrite with another password, a create refused for its
  // empty server though it was given the password, and a delete. A failing ASSERT leaves only the
  // lambda, not the test.
  const auto run_commands = [&] {
    ASSERT_EQ(call("ov_client_create_default_account"), ok(nullptr));
    ASSERT_EQ(create("127.0.0.1:5555", "VPN", "Tech", "pw-secret"), ok(nullptr));
    ASSERT_TRUE(create("", "VPN", "Tech", "pw-secret").contains("err"));
    ASSERT_EQ(call("ov_client_delete_account"), ok(nullptr));
  };
  const auto file_names = [](const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  };

  run_commands();
  ASSERT_FALSE(host().records().empty());  // everything logged so far is in the store
  auto folder = host().folder();
  // Shows that the search below covers the WAL; without that file it could pass with nothing to
  // find.
  EXPECT_TRUE(file_names(folder).contains("logs.sqlite-wal"));
  EXPECT_EQ(files_holding(folder, forms), std::vector<std::string>{}) << "while the host runs";
  // SQLite usually moves the WAL's content into the main file when the last connection closes, so
  // the same forms are searched for again afterwards.
  host().stop();
  EXPECT_TRUE(file_names(folder).contains("logs.sqlite"));
  EXPECT_EQ(files_holding(folder, forms), std::vector<std::string>{}) << "after the run";

  // Telemetry never started: the records go to the early log at shutdown.
  restart_host(false);
  run_commands();
  // Read again, since the restarted host may use another folder than the one already searched.
  folder = host().folder();
  host().call("telemetry_shutdown");
  host().stop();
  EXPECT_TRUE(file_names(folder).contains("early.jsonl"));
  EXPECT_EQ(files_holding(folder, forms), std::vector<std::string>{}) << "in the early log";
}

}  // namespace
}  // namespace tarvelix::test_support
