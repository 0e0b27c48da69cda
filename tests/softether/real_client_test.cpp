// Drives the Debian SoftEther VPN client daemon through this library only.
// The daemon runs in a network namespace of its own with nothing but
// loopback, so it cannot reach any other machine.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

#include "platform/linux/sandbox_file_system.h"
#include "platform/testing/memory_environment.h"
#include "softether/account_rpc.h"
#include "softether/account_updaters.h"
#include "softether/client_rpc.h"
#include "softether/real_client_daemon.h"
#include "softether/rpc_call.h"
#include "softether/rpc_session.h"
#include "softether/vlan_rpc.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"

namespace tarvelix::softether {
namespace {

using test_support::RealClientDaemon;

PasswordHash hash_of(std::string_view password) {
  return sha0_digest({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
}

const std::string kPassword = "tarvelix-admin";
const std::string kNic = "tvx0";
const std::string kAccount = "tarvelix-test";

class RealClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = RealClientDaemon::unavailable_reason()) {
      TARVELIX_SKIP_OR_FAIL("the real SoftEther client cannot run: " + *reason);
    }
    state_ = folder_.path() / "softether-client";
    auto daemon = RealClientDaemon::start(state_);
    ASSERT_TRUE(daemon) << daemon.error();
    daemon_.emplace(std::move(*daemon));

    // The library finds the daemon's file as %ProgramData%\OstrevanClient\vpn_client.config:
    // the daemon's configuration folder is bound over that folder of the sandbox,
    // before the sandbox opens its root, so that its walks see the mount.
    const auto sandbox = state_ / "sandbox";
    std::filesystem::create_directories(sandbox / "C" / "ProgramData" / "OstrevanClient");
    const auto bound = RealClientDaemon::bind_privately(daemon_->config_file().parent_path(),
                                                        sandbox / "C" / "ProgramData" / "OstrevanClient");
    ASSERT_EQ(bound, std::nullopt) << *bound;
    bound_ = sandbox / "C" / "ProgramData" / "OstrevanClient";
    auto files = platform::open_sandbox_file_system({.root = sandbox});
    ASSERT_TRUE(files) << files.error();
    env_.environment = platform::make_memory_environment({{"ProgramData", "C:\\ProgramData"}});
    env_.files = *std::move(files);
    // The one port the Linux client listens on, so that a failed call shows its own cause.
    env_.fixed_ports = {9931};
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << daemon_->log_text() << "\n";
    if (daemon_) daemon_->stop();
    if (!bound_.empty()) RealClientDaemon::unbind(bound_);
  }

  void in_namespace(const std::function<void()>& work) {
    auto error = daemon_->run_in_namespace(work);
    ASSERT_EQ(error, std::nullopt);
  }

  test_support::TempFolder folder_;  // removed after TearDown has unbound the mount
  std::filesystem::path state_;
  std::filesystem::path bound_;
  std::optional<RealClientDaemon> daemon_;
  ClientRpcEnvironment env_;
};

std::optional<SoftEtherVlan> find_vlan(const std::vector<SoftEtherVlan>& vlans, const std::string& name) {
  for (const auto& vlan : vlans)
    if (vlan.device_name == name) return vlan;
  return std::nullopt;
}

TEST_F(RealClientTest, DrivesTheClientThroughTheLibrary) {
  in_namespace([&] {
    // The Debian client's accept loop can stop for good when a connection
    // ends before the loop has finished handing it to its thread (a refused
    // password, a bare port probe such as vpncmd's, a handshake closed at
    // once; more likely on a busy machine). So every connection here makes
    // a call, and the refused password comes last.
    ASSERT_TRUE(test_support::eventually([&] { return rpc_enum_vlan(env_).has_value(); }, std::chrono::seconds(20),
                                         std::chrono::milliseconds(100)))
        << daemon_->log_text();

    // An administration password set through the client's own method; the
    // daemon writes its hash into the configuration file, where our reader
    // finds it, and later connections send that hash.
    ASSERT_TRUE(with_client_rpc(env_, [&](platform::TcpStream& connection) -> std::expected<void, CommandError> {
      SoftEtherPack request;
      pack_add(request, "Password", PackValue::from_str(kPassword));
      pack_add(request, "PasswordRemoteOnly", PackValue::from_int(0));
      auto reply = rpc_call(connection, "SetPassword", std::move(request));
      if (!reply) return std::unexpected(std::move(reply.error()));
      return {};
    }));
    ASSERT_TRUE(test_support::eventually(
        [&] { return read_client_password_hash(*env_.environment, *env_.files) == hash_of(kPassword); },
        std::chrono::seconds(20), std::chrono::milliseconds(100)))
        << "the daemon did not write the new password hash";

    // Virtual NIC life cycle.
    auto created = rpc_create_vlan(env_, kNic);
    ASSERT_TRUE(created) << created.error().message;
    auto vlans = rpc_enum_vlan(env_);
    ASSERT_TRUE(vlans) << vlans.error().message;
    auto nic = find_vlan(*vlans, kNic);
    ASSERT_TRUE(nic) << "the new NIC is not listed";
    EXPECT_TRUE(nic->enabled);
    EXPECT_FALSE(nic->mac_address.empty());

    ASSERT_TRUE(rpc_disable_vlan(env_, kNic));
    EXPECT_FALSE(find_vlan(*rpc_enum_vlan(env_), kNic)->enabled);
    ASSERT_TRUE(rpc_enable_vlan(env_, kNic));
    EXPECT_TRUE(find_vlan(*rpc_enum_vlan(env_), kNic)->enabled);

    auto duplicate = rpc_create_vlan(env_, kNic);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().operation, "create_nic");
    EXPECT_EQ(duplicate.error().source, "softether-rpc");

    // Account life cycle, against a closed port on the daemon's loopback.
    EXPECT_EQ(rpc_find_account(env_, kAccount), std::nullopt);
    auto account_created = rpc_create_account(env_, kAccount, "127.0.0.1:9", "HUB", "someone", kNic);
    ASSERT_TRUE(account_created) << account_created.error().message;
    auto account = rpc_find_account(env_, kAccount);
    ASSERT_TRUE(account && *account) << (account ? "absent" : account.error().message);
    EXPECT_EQ((*account)->account_name, kAccount);
    EXPECT_EQ((*account)->hostname, "127.0.0.1");
    EXPECT_EQ((*account)->port, 9u);
    EXPECT_EQ((*account)->hub_name, "HUB");
    EXPECT_EQ((*account)->username, "someone");
    EXPECT_EQ((*account)->device_name, kNic);
    EXPECT_EQ((*account)->num_retry, 4294967295u);
    EXPECT_EQ((*account)->retry_interval, 15u);
    EXPECT_TRUE((*account)->use_encrypt);
    EXPECT_EQ((*account)->auth_type, 0u);

    ASSERT_TRUE(rpc_update_account_endpoint(env_, kAccount, "127.0.0.1@7", "HUB2"));
    ASSERT_TRUE(
        rpc_apply_account_detail(env_, kAccount, SoftEtherAccountDetail{4, 2, 0, true, false, false, true, true}));
    ASSERT_TRUE(rpc_set_account_password(env_, kAccount, "account-secret", false));
    auto changed = rpc_find_account(env_, kAccount);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ((*changed)->port, 7u);
    EXPECT_EQ((*changed)->hub_name, "HUB2");
    EXPECT_EQ((*changed)->max_connection, 4u);
    EXPECT_EQ((*changed)->additional_connection_interval, 2u);
    EXPECT_TRUE((*changed)->half_connection);
    EXPECT_TRUE((*changed)->no_routing_tracking);
    EXPECT_TRUE((*changed)->disable_qos);
    EXPECT_EQ((*changed)->auth_type, 1u);
    EXPECT_EQ((*changed)->hashed_password, hash_account_password("account-secret", "someone"));
    EXPECT_EQ((*changed)->username, "someone");

    // Connecting to a closed port: the account becomes active but never connected.
    EXPECT_EQ(rpc_get_account_status(env_, kAccount), std::nullopt);
    auto connected = rpc_connect_account(env_, kAccount);
    ASSERT_TRUE(connected) << connected.error().message;
    auto status = rpc_get_account_status(env_, kAccount);
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_TRUE(*status) << "a connecting account reads as inactive";
    EXPECT_TRUE((*status)->active);
    EXPECT_FALSE((*status)->connected);
    auto disconnected = rpc_disconnect_account(env_, kAccount);
    ASSERT_TRUE(disconnected) << disconnected.error().message;
    EXPECT_EQ(rpc_get_account_status(env_, kAccount), std::nullopt);

    auto deleted = rpc_delete_account(env_, kAccount);
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(rpc_find_account(env_, kAccount), std::nullopt);
    auto missing = rpc_delete_account(env_, kAccount);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 36);

    ASSERT_TRUE(rpc_delete_vlan(env_, kNic));
    EXPECT_FALSE(find_vlan(*rpc_enum_vlan(env_), kNic));

    // The empty password's hash is refused now.
    ClientRpcEnvironment wrong = env_;
    wrong.files = nullptr;
    auto refused = connect_client_rpc(wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), command_error_from_str(1, "softether-rpc", "SoftEther rpc authentication failed"));
  });

  // The daemon writes its whole configuration when it stops; the hash read
  // from that file is still the administration password's.
  daemon_->stop();
  const std::string text = test_support::read_file(daemon_->config_file());
  EXPECT_NE(text.find("declare AccountDatabase"), std::string::npos) << "the daemon did not rewrite its file";
  EXPECT_EQ(read_client_password_hash(*env_.environment, *env_.files), hash_of(kPassword));
}

}  // namespace
}  // namespace tarvelix::softether
