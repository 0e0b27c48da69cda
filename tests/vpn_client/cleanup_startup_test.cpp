// The start-up clean-up over the client's service, its RPC wait and its
// manager program: stand-in services with the RPC out of reach, and the
// real client daemon started as the service's program.

#include <gtest/gtest.h>

#include <optional>

#include "platform/standin/processes_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "shell/shell.h"
#include "softether/real_client_daemon.h"
#include "support/skip_or_fail.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {
namespace {

using core::Json;
using namespace std::chrono_literals;
using platform::standin::ProcessesStandin;
using platform::standin::ServiceEntry;
using platform::standin::ServiceManagerStandin;
using platform::standin::StatusStep;
using test_support::client_config;
using test_support::client_records;
using test_support::Host;
using test_support::HostOptions;
using test_support::StoredRecord;

// Must equal `serviceName` in client_config: the seeded service and the command's lookup meet
// through this name, and state_record spells it out again in its expected text.
constexpr std::string_view kService = "OstrevanClient";

// Both wait values are echoed in the command's first record, so a change here needs the same
// change in kStart.
Json cleanup_args(std::string_view plugin_dir) {
  return {{"config", client_config()}, {"pluginDir", plugin_dir}, {"timeoutMs", 2000}, {"intervalMs", 100}};
}

// The records of the command's own making, without their timings.
std::vector<StoredRecord> operation_records(const Host& host, std::size_t count) {
  // `count` is handed to client_records, which also counts the call's own started and finished
  // records. It is therefore larger than the number of records returned: 7 waits for five
  // operation records and those two.
  std::vector<StoredRecord> found;
  for (auto record : client_records(host, count)) {
    if (!record.event.starts_with("native.ov_client_cmd.")) continue;
    // Cuts from the elapsed time to the end, so "service_state=other elapsed=3ms" is kept as
    // "service_state=other".
    if (const auto at = record.message.find(" elapsed="); at != std::string::npos) record.message.resize(at);
    // This has to be tested before " ready ", which also occurs in "not ready after 312ms" and
    // would cut the text too early. The 12 is the length of "ready after ", so those words stay
    // and the time and the attempts go.
    if (const auto at = record.message.find("ready after "); at != std::string::npos) {
      record.message.resize(at + 12);
    } else if (const auto ready = record.message.find(" ready "); ready != std::string::npos) {
      // Keeps the leading space and the word, six characters: "rpc ready 40ms" becomes "rpc
      // ready".
      record.message.resize(ready + 6);
    }
    found.push_back(record);
  }
  return found;
}

const StoredRecord kStart{"info", "native.ov_client_cmd.ov.client.cleanup.startup.start.plugin.dir.timeout.ms",
                          "[OV_CLIENT] cleanup_startup start plugin_dir=C:\\Plugins timeout=2000ms interval=100ms"};

// `word` is the command's own name for the state: "running" for 4, "start_pending" for 2 and
// "other" for the states 1, 3 and 7 tried below.
StoredRecord state_record(std::string_view word) {
  return {"info", "native.ov_client_cmd.ov.client.service.state",
          "[OV_CLIENT] service OstrevanClient state=" + std::string(word)};
}

// The warnings share one event name, so the label in brackets is what tells a failed wait from the
// step that reports it.
StoredRecord warning(std::string_view label, std::string_view rest) {
  return {"warn", "native.ov_client_cmd.ov.client.code.source.message",
          "[OV_CLIENT][" + std::string(label) + "] " + std::string(rest)};
}

// The host is built by start_host rather than in SetUp, because two of the tests go through
// several service states and need a new host for each.
class CleanupStartupTest : public ::testing::Test {
 protected:
  // Seeds the service in `state` before the host runs, then reports the page ready and waits for
  // the record store. Both must come before a command whose records are compared.
  void start_host(std::uint32_t state) {
    HostOptions options;
    options.seed = [state](platform::TestPlatform& platform) {
      auto& services = *platform.standins().service_manager;
      ASSERT_TRUE(services.add_service({.name = std::string(kService),
                                        .config = {.binary_path = "C:\\Program Files\\Ostrevan\\vpnclient.exe"},
                                        .status = StatusStep{.state = state}}));
    };
    host.emplace(std::move(options));
    ASSERT_EQ(host->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host->wait_for_store());
    // Nothing listens on the client's ports in this test's namespace.
    host->shell().state<VpnClient>()->set_rpc_wait_for_test({.time_limit = 300ms, .interval = 100ms});
  }

  ProcessesStandin& processes() { return *host->standins().processes; }

  std::optional<Host> host;
};

// Of the Windows service states, 1 is stopped, 3 is stop pending and 7 is paused. All three count
// as "other": the command answers true after three records, with no RPC wait and no manager
// started.
TEST_F(CleanupStartupTest, AServiceThatIsNotUpIsLeftAsItIs) {
  for (const std::uint32_t state : {1u, 3u, 7u}) {
    SCOPED_TRACE(state);
    start_host(state);
    EXPECT_EQ(host->call("ov_client_cleanup_startup", cleanup_args("C:\\Plugins")), Json({{"ok", true}}));
    // The 4 covers the call's started record and the three compared here; the completion record is
    // not waited for.
    EXPECT_EQ(operation_records(*host, 4),
              (std::vector<StoredRecord>{
                  kStart,
                  state_record("other"),
                  {"info", "native.ov_client_cmd.ov.client.cleanup.startup.skipped.service.state.elapsed.ms",
                   "[OV_CLIENT] cleanup_startup skipped service_state=other"}}));
    // Reads the state back to show that the command neither started nor stopped the service.
    // Without a service manager the value is 0, which equals none of the states tried, so the
    // check fails instead of passing unseen.
    EXPECT_EQ(host->platform().service_manager ? host->standins().service_manager->service(kService)->status.state : 0u,
              state);
    EXPECT_TRUE(processes().starts().empty());
    // Ends this state's host, so that the next one begins with an empty record store and an empty
    // list of started programs.
    host.reset();
  }
}

// Both states lead to the RPC wait. It fails, the manager is started, the wait runs again and its
// failure is the answer. The records show this as two softether_rpc_wait warnings, with
// cleanup_rpc_initial_wait after the first.
TEST_F(CleanupStartupTest, AnRpcThatDoesNotAnswerLaunchesTheManagerOnceAndWaitsAgain) {
  // Ends where operation_records cuts the text, so the time waited and the number of attempts do
  // not enter the comparison.
  const std::string not_ready = "code=1 source=softether-rpc message=SoftEther local rpc was not ready after ";
  const struct {
    std::uint32_t state;
    std::string word;
  } states[] = {{4, "running"}, {2, "start_pending"}};
  for (const auto& s : states) {
    SCOPED_TRACE(s.word);
    start_host(s.state);
    // Makes the manager's path startable. Without this the start fails with error 2, as the next
    // test shows, and the second wait is not reached.
    ASSERT_TRUE(processes().script_program({.path = "C:\\Plugins\\vpncmgr.exe"}));
    const Json answer = host->call("ov_client_cleanup_startup", cleanup_args("C:\\Plugins"));
    ASSERT_TRUE(answer["err"].is_object()) << answer;
    // `original` is JSON text held in a string, so it needs a parse of its own after the answer's.
    const auto error = Json::parse(answer["err"]["original"].get<std::string>());
    EXPECT_EQ(error["code"], 1);  // the last try's: no connection
    EXPECT_EQ(error["source"], "softether-rpc");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("SoftEther local rpc was not ready after ")) << error;
    EXPECT_NE(error["message"].get<std::string>().find("ms (attempts="), std::string::npos) << error;
    // One start although two waits failed: the second failure does not launch the manager again.
    EXPECT_EQ(processes().starts(), std::vector<std::string>{"C:\\Plugins\\vpncmgr.exe"});
    // No closing record after a failure.
    EXPECT_EQ(operation_records(*host, 7),
              (std::vector<StoredRecord>{kStart, state_record(s.word), warning("softether_rpc_wait", not_ready),
                                         warning("cleanup_rpc_initial_wait", not_ready),
                                         warning("softether_rpc_wait", not_ready)}));
    host.reset();
  }
}

TEST_F(CleanupStartupTest, AManagerThatCannotStartEndsTheCommandWithItsError) {
  // The first two cases show that a trailing backslash is not doubled when the program name is
  // added. The empty and the relative folder give a relative program path, which is refused with
  // 87 instead of being looked up and not found, which is 2.
  const test_support::ManagerStartCase cases[] = {
      {"C:\\Plugins", "C:\\Plugins\\vpncmgr.exe", 2, "The system cannot find the file specified. (os error 2)"},
      {"C:\\Plugins\\", "C:\\Plugins\\vpncmgr.exe", 2, "The system cannot find the file specified. (os error 2)"},
      {"", "vpncmgr.exe", 87, "The parameter is incorrect. (os error 87)"},
      {"Plugins", "Plugins\\vpncmgr.exe", 87, "The parameter is incorrect. (os error 87)"},
  };
  // One host serves all four cases, so the list of starts read at the end has collected the
  // attempts of the whole loop.
  start_host(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin_dir);
    const Json answer = host->call("ov_client_cleanup_startup", cleanup_args(c.plugin_dir));
    ASSERT_TRUE(answer["err"].is_object()) << answer;
    EXPECT_EQ(answer["err"]["original"], test_support::manager_start_failure(c));
  }
  // Only a folder given as an absolute path is handed to the system.
  EXPECT_EQ(processes().starts(), (std::vector<std::string>{"C:\\Plugins\\vpncmgr.exe", "C:\\Plugins\\vpncmgr.exe"}));
}

// The real client daemon runs as the service's program, in this test
// program's own network namespace, started when the service is.
class CleanupWithRealClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test_support::DaemonOptions daemon_options{.caller_network = true};
    // This check comes before anything is built. After a skip daemon_ and host_ are still empty,
    // which TearDown has to cope with.
    if (auto reason = test_support::RealClientDaemon::unavailable_reason(daemon_options)) {
      TARVELIX_SKIP_OR_FAIL("the real SoftEther client cannot run: " + *reason);
    }
    HostOptions options;
    options.seed = [this, daemon_options](platform::TestPlatform& platform) {
      auto& services = *platform.standins().service_manager;
      ASSERT_TRUE(services.add_service(
          {.name = std::string(kService), .config = {.binary_path = "C:\\Program Files\\Ostrevan\\vpnclient.exe"}}));
      // Ties the daemon's life to the service's start. If the daemon cannot start, the assertion
      // leaves only this lambda and daemon_ stays empty, which the test checks right after the
      // service call.
      services.set_start_hook_for_test(kService, [this, daemon_options] {
        auto started = test_support::RealClientDaemon::start(folder_.path() / "client", daemon_options);
        ASSERT_TRUE(started) << started.error();
        daemon_.emplace(std::move(*started));
      });
    };
    host_.emplace(std::move(options));
    ASSERT_EQ(host_->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host_->wait_for_store());
  }

  // The daemon first: it inherited the harness's input pipe, whose closing
  // ends the host's run.
  void TearDown() override {
    if (daemon_) daemon_->stop();
    host_.reset();
  }

  // Declared first and so destroyed last: the daemon works in a folder inside it.
  test_support::TempFolder folder_;
  std::optional<test_support::RealClientDaemon> daemon_;
  std::optional<Host> host_;
};

TEST_F(CleanupWithRealClientTest, AClientWithoutAConnectionIsCleanedUpOnceItsServiceRuns) {
  const Json started = host_->call("native_service_start", {{"name", kService}}, 30s);
  ASSERT_TRUE(started.contains("ok")) << started;
  // The hook must have run by the time the service call answers; the clean-up below needs a daemon
  // that exists.
  ASSERT_TRUE(daemon_) << "starting the service did not start the client";

  EXPECT_EQ(host_->call("ov_client_cleanup_startup", cleanup_args("C:\\Plugins"), 60s), Json({{"ok", true}}))
      << daemon_->log_text();
  // Waits for the call's two frame records and the four operation records named below.
  const auto records = operation_records(*host_, 6);
  // Guards the indexing that follows. The first three records and the last are fixed; what may
  // stand between them is left open.
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records.front(), kStart);
  EXPECT_EQ(records[1], state_record("running"));
  EXPECT_EQ(records[2], (StoredRecord{"info", "native.ov_client_cmd.ov.client.softether.rpc.ready.ms",
                                      "[OV_CLIENT] softether rpc ready"}));
  EXPECT_EQ(records.back(),
            (StoredRecord{"info", "native.ov_client_cmd.ov.client.cleanup.startup.done.result.elapsed.ms",
                          "[OV_CLIENT] cleanup_startup done result=true"}));
  // The manager program was not needed.
  EXPECT_TRUE(host_->standins().processes->starts().empty());
}

}  // namespace
}  // namespace tarvelix::vpn_client
