/*
 * Gives each test a real SoftEther client daemon and a fresh host that sends commands to it, and
 * on request a real server prepared through vpncmd. SetUp starts the daemon, then the host, and
 * returns once a first command is answered with "ok". Calls go through the current host with the
 * test's configuration added. TearDown ends the host before the daemons, and prints their logs
 * when the test has failed.
 */
#include "vpn_client/real_client_fixture.h"

#include <iostream>

#include "support/eventually.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "vpn_client/client_commands.h"

namespace tarvelix::test_support {

void RealClientCommandsTest::SetUp() {
  if (!in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("no network namespace of its own for the real VPN client");
  if (auto reason = RealClientDaemon::unavailable_reason()) {
    TARVELIX_SKIP_OR_FAIL("the real SoftEther client cannot run: " + *reason);
  }
  auto daemon = RealClientDaemon::start(state_.path() / "client", {.caller_network = true});
  ASSERT_TRUE(daemon) << daemon.error();
  client_.emplace(std::move(*daemon));
  // The wait below goes through `call`, which dereferences `host_`, so a host must exist first.
  restart_host(true);
  // The daemon needs a moment before it listens.
  ASSERT_TRUE(eventually([&] { return call("ov_client_list_nic").contains("ok"); }, std::chrono::seconds(20),
                         std::chrono::milliseconds(100)))
      << client_->log_text();
}

void RealClientCommandsTest::restart_host(bool start_telemetry) {
  host_.reset();
  host_.emplace();
  if (!start_telemetry) return;
  host_->call("telemetry_page_ready");
  ASSERT_TRUE(host_->wait_for_store());
}

// This also runs when SetUp gave up early, so either daemon may be absent and each is checked.
void RealClientCommandsTest::TearDown() {
  if (HasFailure()) {
    if (client_) std::cerr << "VPN client " << client_->log_text() << "\n";
    if (server_) std::cerr << "VPN server " << server_->log_text() << "\n";
  }
  host_.reset();
  if (server_) server_->stop();
  if (client_) client_->stop();
}

core::Json RealClientCommandsTest::call(std::string_view command, core::Json extra, const core::Json& config_changes) {
  // A "config" already present in `extra` is overwritten here; changes belong in `config_changes`.
  extra["config"] = client_config(config_changes);
  return host_->call(command, std::move(extra), std::chrono::seconds(60));
}

// A failed assertion leaves this method but not the test body that called it.
void RealClientCommandsTest::start_server() {
  if (auto reason = RealClientDaemon::unavailable_reason({.server = true})) {
    TARVELIX_SKIP_OR_FAIL("the real SoftEther server cannot run: " + *reason);
  }
  auto daemon = RealClientDaemon::start(state_.path() / "server", {.server = true, .caller_network = true});
  ASSERT_TRUE(daemon) << daemon.error();
  server_.emplace(std::move(*daemon));
  const std::string vpncmd = "/usr/bin/vpncmd";
  // The hub's password is "tech-secret-hub", so it differs from the user's "tech-secret".
  const std::string hub_password = std::string("/PASSWORD:") + kServerPassword + "-hub";
  // The first command also waits for the server to listen.
  ASSERT_TRUE(eventually(
      [&] {
        return RealClientDaemon::run_program(
                   {vpncmd, kServerEndpoint, "/SERVER", "/CMD", "HubCreate", kServerHub, hub_password}) == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200)))
      << server_->log_text();
  const std::string hub = std::string("/HUB:") + kServerHub;
  ASSERT_EQ(RealClientDaemon::run_program({vpncmd, kServerEndpoint, "/SERVER", hub, hub_password, "/CMD", "UserCreate",
                                           kServerUser, "/GROUP:none", "/REALNAME:none", "/NOTE:none"}),
            0);
  // The password is set in a second command, which needs the user created just before.
  ASSERT_EQ(
      RealClientDaemon::run_program({vpncmd, kServerEndpoint, "/SERVER", hub, hub_password, "/CMD", "UserPasswordSet",
                                     kServerUser, std::string("/PASSWORD:") + kServerPassword}),
      0);
}

core::Json ok(core::Json value) { return core::Json{{"ok", std::move(value)}}; }

}  // namespace tarvelix::test_support
