#pragma once
// The VPN client commands against the Debian SoftEther VPN client daemon,
// which runs in this test program's own network namespace (so every thread
// of the host reaches it on 127.0.0.1) and a mount namespace of its own. The
// daemon has no administration password, so the host's empty-password
// handshake is the right one.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"
#include "softether/real_client_daemon.h"
#include "support/host_harness.h"
#include "support/temp_folder.h"

namespace tarvelix::test_support {

class RealClientCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls `command` with the test's `config` (changed by `config_changes`)
  // and `extra` arguments.
  core::Json call(std::string_view command, core::Json extra = core::Json::object(),
                  const core::Json& config_changes = core::Json::object());

  // Starts the VPN server beside the client, with the hub and the password
  // user of the connection tests; the test fails when it does not come up.
  void start_server();

  // The client goes away; its port is closed from now on.
  void stop_client() { client_->stop(); }

  // A new host (new folders); its telemetry started, or never started so
  // that its records end in the early log when it stops.
  void restart_host(bool start_telemetry);

  Host& host() { return *host_; }

  static constexpr const char* kServerHub = "VPN";
  static constexpr const char* kServerUser = "tech";
  static constexpr const char* kServerPassword = "tech-secret";
  static constexpr const char* kServerEndpoint = "127.0.0.1:5555";

 private:
  TempFolder state_;  // removed after the daemons have stopped
  std::optional<RealClientDaemon> client_;
  std::optional<RealClientDaemon> server_;
  std::optional<Host> host_;
};

// The page's answers: {"ok": value}.
core::Json ok(core::Json value);

}  // namespace tarvelix::test_support
