// ov_client_prepare against the real client daemon, which the stand-in
// service manager starts as the client's service in this test program's own
// namespaces: the adapter found by MAC among the namespace's links and
// renamed, or found by name, or never found; the manager warm-up when the
// client cannot install its NIC because another one holds the same device
// name; the manager and netsh as real stand-in programs that the host starts
// from their Windows paths in the Windows drives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "network/linux_backed.h"
#include "platform/sockets/tcp_stream.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/standin/wmi_standin.h"
#include "softether/real_client_daemon.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/real_client_fixture.h"

namespace tarvelix::vpn_client {
namespace {

using namespace std::chrono_literals;
using core::Json;
using platform::standin::ServiceManagerStandin;
using test_support::StoredRecord;

// start() registers this name and hangs the daemon's start hook on it, so the name must match the
// service that the commands look up.
constexpr const char* kClientService = "OstrevanClient";
constexpr const char* kPluginDir = "C:\\Plugins";
// Must lie directly in kPluginDir: start() places the manager script here, while the commands are
// told just the folder.
constexpr const char* kManagerPath = "C:\\Plugins\\vpncmgr.exe";

// The host's processes, counting the programs started.
class ManagerProcesses final : public platform::Processes {
 public:
  // Wraps the platform's processes and passes every call through. Only start() is counted: the
  // first test expects a count of zero although netsh has run, so programs launched through run()
  // must stay out of it.
  explicit ManagerProcesses(std::shared_ptr<platform::Processes> inner) : inner_(std::move(inner)) {}
  std::expected<std::vector<platform::ProcessEntry>, platform::WindowsError> snapshot() const override {
    return inner_->snapshot();
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, platform::WindowsError> open(
      const platform::ProcessEntry& entry) override {
    return inner_->open(entry);
  }
  std::expected<platform::RunResult, platform::WindowsError> run(const platform::RunRequest& request) override {
    return inner_->run(request);
  }
  std::expected<std::unique_ptr<platform::StartedProcess>, platform::WindowsError> start(
      const std::string& program) override {
    // Counted before the call is passed on, so an attempt that fails counts too.
    ++manager_starts;
    return inner_->start(program);
  }
  std::optional<std::uint32_t> own_pid() const override { return inner_->own_pid(); }
  std::atomic<int> manager_starts{0};

 private:
  std::shared_ptr<platform::Processes> inner_;
};

// Counts the queries of the inner WMI.
class CountingWmi final : public platform::Wmi {
 public:
  // Passes both kinds of call through and counts the queries, not the method calls. Tests use the
  // count to tell whether the adapter lookup was reached and how often it was tried.
  explicit CountingWmi(std::shared_ptr<platform::Wmi> inner) : inner_(std::move(inner)) {}
  std::expected<std::vector<platform::WmiRow>, platform::WmiError> query(std::string_view name_space,
                                                                         std::string_view wql) override {
    ++queries;
    return inner_->query(name_space, wql);
  }
  std::expected<std::optional<platform::WmiRow>, platform::WmiError> exec_method(
      std::string_view name_space, std::string_view class_name, std::string_view path, std::string_view method,
      const platform::WmiRow& inputs) override {
    return inner_->exec_method(name_space, class_name, path, method, inputs);
  }
  std::atomic<int> queries{0};

 private:
  std::shared_ptr<platform::Wmi> inner_;
};

// What start() should build. The defaults give a machine on which prepare succeeds without the
// manager; each test changes just the part it is about.
struct PreparedMachine {
  // When false, start() adds no service at all: running_other_service then has no effect and
  // services_ stays null.
  bool service = true;
  // The manager script's body after "#!/bin/sh"; $M is the test manager program.
  std::string manager = "exec \"$M\" listen 0";
  // No adapter rows at all instead of the namespace's links.
  bool no_adapters = false;
  // The stand-in connection objects (which know no connection) instead of the links'.
  bool standin_connections = false;
  // A second service, running, that the configuration may name as conflicting.
  bool running_other_service = false;
};

// Each test calls start() with its machine before anything else; until then there is no host to
// call. The daemon comes up later, when the client's service is started.
class PrepareWithRealClient : public ::testing::Test {
 protected:
  // Checks the two requirements before any host is built: a network namespace of the test's own,
  // because the client adds links to it, and a client daemon that can run here.
  void SetUp() override {
    if (!test_support::in_own_network_namespace()) {
      TARVELIX_SKIP_OR_FAIL("no network namespace of its own for the real VPN client");
    }
    if (auto reason = test_support::RealClientDaemon::unavailable_reason(kDaemon)) {
      TARVELIX_SKIP_OR_FAIL("the real SoftEther client cannot run: " + *reason);
    }
  }

  // The daemon exists only if the service was started, hence the check. The host goes while the
  // other members still exist, because the start hook reaches them through this.
  void TearDown() override {
    if (daemon_) daemon_->stop();
    host_.reset();
  }

  void start(const PreparedMachine& machine) {
    auto options = network::linux_backed();
    options.real.processes = true;
    // The machine is captured by value, so the seeding does not depend on the caller's object.
    // Replacements come first and the counting wrappers after them, so that a wrapper holds
    // whichever implementation the test chose; a later replacement would bypass the counter.
    options.seed = [this, machine](platform::TestPlatform& platform) {
      if (machine.standin_connections)
        platform.replace(std::make_shared<platform::standin::NetworkConnectionsStandin>());
      if (machine.no_adapters) {
        auto standin = std::make_shared<platform::standin::WmiStandin>();
        // The class is declared with its three properties but without rows, so the lookup meets an
        // empty result.
        standin->seed_rows(platform::wmi_namespaces::cimv2,
                           {"Win32_NetworkAdapter", {"NetConnectionID", "MACAddress", "GUID"}}, {});
        platform.replace(standin);
      }
      wmi_ = std::make_shared<CountingWmi>(platform.wmi);
      platform.wrap(&platform::Platform::wmi, wmi_);
      processes_ = std::make_shared<ManagerProcesses>(platform.processes);
      platform.wrap(&platform::Platform::processes, processes_);
      if (!machine.service) return;
      auto& services = *platform.standins().service_manager;
      services_ = platform.standins().service_manager;
      if (machine.running_other_service) {
        ASSERT_TRUE(services.add_service({.name = "OtherVpn",
                                          .config = {.binary_path = "C:\\Program Files\\Other\\vpn.exe"},
                                          .status = {.state = platform::service_states::running}}));
      }
      // Added without a running state: the service has to be started by prepare or by
      // native_service_start, and that start brings up the daemon.
      ASSERT_TRUE(services.add_service(
          {.name = kClientService, .config = {.binary_path = "C:\\Program Files\\Ostrevan\\vpnclient.exe"}}));
      services.set_start_hook_for_test(kClientService, [this] {
        auto started = test_support::RealClientDaemon::start(folder_.path() / "client", kDaemon);
        ASSERT_TRUE(started) << started.error();
        daemon_.emplace(std::move(*started));
      });
    };
    host_.emplace(std::move(options));
    // Builds a three-part shell script: the interpreter line, M set to the test manager's path,
    // and the machine's own body. By default that is exec "$M" listen 0. The single quotes keep
    // the shell from splitting a path with blanks.
    test_support::place_program(
        *host_, kManagerPath,
        "#!/bin/sh\nM='" + std::string(test_support::build_paths::test_vpncmgr) + "'\n" + machine.manager + "\n");
    netsh_ = test_support::place_netsh_stand_in(*host_);
    ASSERT_EQ(host_->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host_->wait_for_store());
  }

  // The changes are applied to the usual client configuration, for example another nicName. The
  // long limit leaves room for the manager's warm-up, whose own ready timeout is 30 s.
  Json call(std::string_view command, const Json& config_changes = Json::object()) {
    Json args = {{"config", test_support::client_config(config_changes)}, {"pluginDir", kPluginDir}};
    return host_->call(command, std::move(args), 120s);
  }

  // The records of the VPN client commands whose event ends in one of `ends`.
  std::vector<StoredRecord> records_ending(const std::set<std::string>& ends, std::size_t count) {
    std::vector<StoredRecord> found;
    for (auto& record : test_support::client_records(*host_, count)) {
      // The marker is 11 characters long, so dot + 11 is where the compared ending begins:
      // "native.ov_client_cmd.ov.client.prepare.done.ms" gives "prepare.done.ms". The whole rest
      // has to be in the set, not just a part of it.
      const auto dot = record.event.find(".ov.client.");
      if (dot != std::string::npos && ends.contains(record.event.substr(dot + 11))) found.push_back(record);
    }
    return found;
  }

  std::optional<std::vector<std::string>> netsh_arguments() const { return test_support::netsh_arguments(netsh_); }

  // As ip shows it: the link's alias, empty without one. (A fresh /sys
  // does not show the links the client makes later.)
  static std::string alias_of(const std::string& link) {
    // With -o, ip prints a link on one line and puts a backslash where a line break would be.
    // "alias Tarvelix VPN\" therefore yields the text after the six characters of "alias " up to
    // the backslash. If ip cannot be started the buffer shrinks to nothing and the result is
    // empty, as for a link without an alias.
    std::unique_ptr<FILE, int (*)(FILE*)> ip(::popen(("/usr/sbin/ip -o link show dev " + link).c_str(), "r"), ::pclose);
    std::string out(4096, '\0');
    out.resize(ip ? std::fread(out.data(), 1, out.size(), ip.get()) : 0);
    const auto at = out.find("alias ");
    if (at == std::string::npos) return "";
    return out.substr(at + 6, out.find_first_of("\\\n", at) - at - 6);
  }

  // The error's JSON form inside the page's answer.
  static Json error_of(const Json& answer) { return Json::parse(test_support::original(answer)); }

  // Used by the check in SetUp and by the start hook alike, so that the check judges the same kind
  // of daemon that is later started.
  static constexpr test_support::DaemonOptions kDaemon{.caller_network = true};
  // Declared before daemon_ and host_, so it is destroyed after them and the daemon's folder
  // outlives its user.
  test_support::TempFolder folder_;
  std::filesystem::path netsh_;
  std::optional<test_support::RealClientDaemon> daemon_;
  std::optional<test_support::Host> host_;
  // These three are shared with the platform and set while the host is seeded; before start() they
  // are null.
  std::shared_ptr<ManagerProcesses> processes_;
  std::shared_ptr<CountingWmi> wmi_;
  std::shared_ptr<ServiceManagerStandin> services_;
};

// Endings as records_ending compares them. Client records with other endings are dropped, which
// keeps the expected lists to the steps of the sequence. "code.source.message" stands for more
// than one step: both the DNS warning and a failed first NIC attempt use it.
const std::set<std::string> kSequenceEvents = {"prepare.start.plugin.dir",
                                               "rename.adapter.start.from.to",
                                               "rename.adapter.done.from.to.ms",
                                               "code.source.message",
                                               "prepare.adapter.not.found.mac.queries",
                                               "start.vpncmgr.warm.up.for.driver.release",
                                               "vpncmgr.notification.service.ready.elapsed.ms",
                                               "vpncmgr.warm.up.done.elapsed.ms",
                                               "vpncmgr.warm.up.exited.before.notification.service",
                                               "vpncmgr.warm.up.exited.status.elapsed.ms",
                                               "prepare.done.ms"};

StoredRecord info(std::string event, std::string message) {
  return {"info", "native.ov_client_cmd.ov.client." + event, "[OV_CLIENT] " + message};
}
// Contains the value of kPluginDir written out, so the two have to change together.
const StoredRecord kStartRecord = info("prepare.start.plugin.dir", "prepare start plugin_dir=C:\\Plugins");
// Expected whenever the DNS reset is reached here. The tests that expect it also expect a netsh
// run, which does the reset in place of the native call.
const StoredRecord kNoNativeDns{"warn", "native.ov_client_cmd.ov.client.code.source.message",
                                "[OV_CLIENT][dns_native] code=-1 source=dns-native message=SetInterfaceDnsSettings is "
                                "unavailable on this system"};

// Elapsed milliseconds vary: compared up to the last blank (or "=").
std::vector<StoredRecord> without_times(std::vector<StoredRecord> records) {
  // "prepare done 12ms" becomes "prepare done " and "elapsed=350ms" becomes "elapsed=". Messages
  // that do not end in "ms" stay whole. The list is taken by value, so a caller can keep the
  // untouched records for checking a fixed time.
  for (auto& record : records) {
    if (record.message.ends_with("ms")) record.message.erase(record.message.find_last_of(" =") + 1);
  }
  return records;
}

// The connection's name contains a blank but must arrive as part of a single argument. It is the
// name after the rename, not the device's.
const std::vector<std::string> kNetshArguments = {"interface",         "ipv4",       "set", "dnsservers",
                                                  "name=Tarvelix VPN", "source=dhcp"};

// NIC "tvx" appears as link "vpn_tvx", and the rename is visible as that link's alias. The second
// prepare runs on the same host, so it meets the connection under its new name.
TEST_F(PrepareWithRealClient, TheNicsConnectionIsFoundByMacRenamedAndLaterFoundByName) {
  start({});
  ASSERT_EQ(call("ov_client_prepare"), Json({{"ok", nullptr}})) << (daemon_ ? daemon_->log_text() : "no daemon");
  EXPECT_EQ(alias_of("vpn_tvx"), "Tarvelix VPN");
  EXPECT_EQ(netsh_arguments(), kNetshArguments);
  EXPECT_EQ(without_times(records_ending(kSequenceEvents, 6)),
            (std::vector<StoredRecord>{
                kStartRecord, info("rename.adapter.start.from.to", "rename adapter start from=vpn_tvx to=Tarvelix VPN"),
                info("rename.adapter.done.from.to.ms", "rename adapter done from=vpn_tvx to=Tarvelix VPN "),
                kNoNativeDns, info("prepare.done.ms", "prepare done ")}));
  EXPECT_EQ(processes_->manager_starts, 0);

  // Removes what the first run left, so that the arguments read below must come from the second.
  std::filesystem::remove(netsh_.string() + ".args");
  ASSERT_EQ(call("ov_client_prepare"), Json({{"ok", nullptr}}));
  EXPECT_EQ(netsh_arguments(), kNetshArguments);
  const auto records = records_ending(kSequenceEvents, 9);
  // The first five records belong to the first prepare. The second adds three and no rename among
  // them, because the connection was found by its name.
  EXPECT_EQ(without_times({records.begin() + 5, records.end()}),
            (std::vector<StoredRecord>{kStartRecord, kNoNativeDns, info("prepare.done.ms", "prepare done ")}));
}

// One configured name has no service behind it and the other is running; prepare must succeed with
// both in the list.
TEST_F(PrepareWithRealClient, ARunningConflictingServiceIsStoppedAndOneThatCannotBeQueriedIsSkipped) {
  start({.running_other_service = true});
  ASSERT_EQ(call("ov_client_prepare", {{"conflictingServices", {"Absent", "OtherVpn"}}}), Json({{"ok", nullptr}}));
  EXPECT_NE(services_->service("OtherVpn")->status.state, platform::service_states::running);
  ASSERT_EQ(host_->records("native.ov_client_cmd.ov.client.stopped.service", 1).size(), 1u);
  std::vector<std::string> other;
  for (const auto& row : host_->records()) {
    const std::string message = row.value("message", "");
    if (message.find("OtherVpn") != std::string::npos || message.find("Absent") != std::string::npos)
      other.push_back(message);
  }
  // Both state records still say running and precede the stop. Nothing mentions Absent, so the
  // skipped service leaves no trace in the messages.
  EXPECT_EQ(other, (std::vector<std::string>{"[OV_CLIENT] service OtherVpn state=running",
                                             "[OV_CLIENT] service OtherVpn state=running",
                                             "[OV_CLIENT] stopped service OtherVpn"}));
}

// The lookup gives up after six queries, and the warning must name the same number that the
// counter saw. Without a connection there is nothing to rename or reset, so netsh has not run.
TEST_F(PrepareWithRealClient, AConnectionThatNeverShowsUpEndsInSuccessAndARecordSaysSo) {
  start({.no_adapters = true});
  ASSERT_EQ(call("ov_client_prepare"), Json({{"ok", nullptr}}));
  EXPECT_EQ(wmi_->queries, 6);
  EXPECT_EQ(netsh_arguments(), std::nullopt);
  const auto records = records_ending(kSequenceEvents, 3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], kStartRecord);
  EXPECT_EQ(records[1].level, "warn");
  EXPECT_TRUE(records[1].message.starts_with("[OV_CLIENT] prepare found no adapter named Tarvelix VPN or with mac 5E"))
      << records[1].message;
  EXPECT_TRUE(records[1].message.ends_with(" after 6 queries; rename and dns reset skipped")) << records[1].message;
  EXPECT_EQ(without_times({records[2]}), std::vector<StoredRecord>{info("prepare.done.ms", "prepare done ")});
}

TEST_F(PrepareWithRealClient, AFailedRenameFailsTheSequenceBeforeTheDnsReset) {
  start({.standin_connections = true});
  const Json error = error_of(call("ov_client_prepare"));
  EXPECT_EQ(error["source"], "netadapter");
  EXPECT_EQ(error["code"], -1);
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("failed to rename network connection vpn_tvx: "))
      << error;
  EXPECT_EQ(netsh_arguments(), std::nullopt);
  // The rename's start record is the last one of the sequence: neither its done record nor any
  // later step follows.
  EXPECT_EQ(records_ending(kSequenceEvents, 2).back().event,
            "native.ov_client_cmd.ov.client.rename.adapter.start.from.to");
}

// The service comes before the NIC, the manager and the adapter lookup, so both counters stay at
// zero and just the start record is written.
TEST_F(PrepareWithRealClient, AMissingServiceStopsTheSequenceAtOnce) {
  start({.service = false});
  const Json error = error_of(call("ov_client_prepare"));
  EXPECT_EQ(error["source"], "service");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("failed to open service OstrevanClient: ")) << error;
  EXPECT_EQ(processes_->manager_starts, 0);
  EXPECT_EQ(wmi_->queries, 0);
  EXPECT_EQ(records_ending(kSequenceEvents, 1), std::vector<StoredRecord>{kStartRecord});
}

// The client names its tap device "vpn_" and the NIC name cut to 15 bytes,
// so a second NIC whose name shares the first eleven characters cannot be
// installed (client code 31) while the first one exists.
class PrepareWarmUp : public PrepareWithRealClient {
 protected:
  // Call it after start(). It starts the service, and with it the daemon, then creates the first
  // NIC. "prepwarmnic1" and "prepwarmnic2" both lead to the device "vpn_prepwarmnic", 4 + 11 = 15
  // characters, so the wanted NIC collides with this one.
  void hold_device_name() {
    const Json started = host_->call("native_service_start", {{"name", kClientService}}, 30s);
    ASSERT_TRUE(started.contains("ok")) << started;
    // The daemon needs a moment before it listens.
    ASSERT_TRUE(test_support::eventually([&] { return call("ov_client_list_nic").contains("ok"); }, 20s, 100ms));
    const Json created = call("ov_client_create_nic", {{"nicName", kHolder}});
    ASSERT_TRUE(created.contains("ok")) << created;
  }
  static constexpr const char* kHolder = "prepwarmnic1";
  const Json kWanted = {{"nicName", "prepwarmnic2"}};
};

// The script first deletes the holding NIC, which frees the device name, and then becomes the
// listener. Because of exec the process the host started is the listener itself, so ending that
// process also closes the port.
TEST_F(PrepareWarmUp, TheManagerReleasesTheDeviceNameAndIsEndedOnceItsPortAnswers) {
  start({.manager = std::string("/usr/bin/vpncmd 127.0.0.1 /CLIENT /CMD NicDelete ") + kHolder +
                    " >/dev/null 2>&1\nexec \"$M\" listen 300"});
  hold_device_name();
  ASSERT_EQ(call("ov_client_prepare", kWanted), Json({{"ok", nullptr}})) << daemon_->log_text();
  EXPECT_EQ(processes_->manager_starts, 1);
  EXPECT_EQ(alias_of("vpn_prepwarmnic"), "Tarvelix VPN");
  // Expected order: the prepare start, the failed first NIC attempt, the warm-up start, the port
  // ready, the warm-up done. The raw list is kept because without_times would also cut the fixed
  // 30000ms.
  const auto raw = records_ending(kSequenceEvents, 9);
  ASSERT_GE(raw.size(), 5u);
  EXPECT_EQ(raw[2].message, "[OV_CLIENT] start vpncmgr warm-up for driver release readyTimeout=30000ms");
  const auto records = without_times(raw);
  // The message is compared with itself, so this checks the level and the event; the prefix of the
  // message is checked next.
  EXPECT_EQ(records[1],
            (StoredRecord{"warn", "native.ov_client_cmd.ov.client.code.source.message", records[1].message}));
  EXPECT_TRUE(records[1].message.starts_with("[OV_CLIENT][ensure_nic_ready_first] code=31 source="))
      << records[1].message;
  EXPECT_EQ(
      (std::vector<StoredRecord>{records.begin() + 2, records.begin() + 5}),
      (std::vector<StoredRecord>{
          info("start.vpncmgr.warm.up.for.driver.release", "start vpncmgr warm-up for driver release readyTimeout="),
          info("vpncmgr.notification.service.ready.elapsed.ms", "vpncmgr notification service ready elapsed="),
          info("vpncmgr.warm.up.done.elapsed.ms", "vpncmgr warm-up done elapsed=")}));
}

// A nonzero exit before the port answers ends the wait with an error. The adapter lookup comes
// later in the sequence, so no query has been made.
TEST_F(PrepareWarmUp, AManagerThatFailsBeforeItsPortAnswersFailsTheSequence) {
  start({.manager = "exec \"$M\" exit 1"});
  hold_device_name();
  const Json error = error_of(call("ov_client_prepare", kWanted));
  EXPECT_EQ(error, Json({{"cause", nullptr},
                         {"code", -1},
                         {"message", "vpncmgr exited before notification service was ready: exit code: 1"},
                         {"operation", nullptr},
                         {"source", "process"}}));
  EXPECT_EQ(wmi_->queries, 0);
}

TEST_F(PrepareWarmUp, AManagerThatEndsWellBeforeItsPortAnswersIsWaitedForAndNotEnded) {
  // The script ends at once; the listener it leaves behind answers later
  // and goes away by itself. The device name stays taken, so the second NIC
  // attempt fails as the first did.
  start({.manager = "\"$M\" listen 600 3000 &\nexit 0"});
  // Unlike the first script, this one leaves the holding NIC in place, so the answer is the
  // client's code 31 and not an error about the manager.
  hold_device_name();
  const Json error = error_of(call("ov_client_prepare", kWanted));
  EXPECT_EQ(error["code"], 31) << error;
  // The first three records are the prepare start, the failed attempt and the warm-up start. After
  // them, an exit with code 0 is noted, the wait goes on until the port answers, and the exit
  // status is reported where a running manager would have been ended.
  const auto records = without_times(records_ending(kSequenceEvents, 7));
  ASSERT_GE(records.size(), 6u);
  EXPECT_EQ(
      (std::vector<StoredRecord>{records.begin() + 3, records.begin() + 6}),
      (std::vector<StoredRecord>{
          info("vpncmgr.warm.up.exited.before.notification.service",
               "vpncmgr warm-up exited; continuing to wait for notification service status=exit code: 0 "
               "elapsed="),
          info("vpncmgr.notification.service.ready.elapsed.ms", "vpncmgr notification service ready elapsed="),
          info("vpncmgr.warm.up.exited.status.elapsed.ms", "vpncmgr warm-up exited status=exit code: 0 elapsed=")}));
  EXPECT_EQ(wmi_->queries, 0);
  // Waits until connecting fails, so that the leftover listener does not answer on this port in a
  // later test.
  EXPECT_TRUE(
      test_support::eventually([] { return !platform::TcpStream::connect("127.0.0.1", 9983, 100ms); }, 10s, 100ms));
}

}  // namespace
}  // namespace tarvelix::vpn_client
