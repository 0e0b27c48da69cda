// The running host's own facilities, as the built executable wires them:
// programs started from Windows paths in its Windows drives (the VPN
// client's manager, netsh in the VPN adapter's DNS reset), the kill of a set
// that holds the host itself, and the VirtualHere pipe's folder. The program
// runs in network, mount and PID namespaces of its own (see CMakeLists.txt),
// so the real VPN client and every host reach only each other.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "host_process.h"
#include "softether/real_client_daemon.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"
#include "usb_pipe/fake_vh_client.h"
#include "vpn_client/client_commands.h"

namespace tarvelix::e2e {
namespace {

using core::Json;
using test_support::read_file;
using namespace std::chrono_literals;

constexpr const char* kManager = "#!/bin/sh\necho \"ran with $# arguments\" >> \"$0.ran\"\n";

// A runnable file at `windows_path` on C: of the host's Windows drives.
std::filesystem::path place_program(const HostFolders& folders, const std::string& windows_path,
                                    const std::string& content) {
  return test_support::place_program(folders.data / "tarvelix" / "windows-drives", windows_path, content);
}

Json call(HostProcess& host, int id, const std::string& command, const Json& args,
          std::chrono::milliseconds timeout = 20s) {
  host.send(core::to_json_text(Json{{"id", id}, {"cmd", command}, {"args", args}}));
  auto answer = host.answer(id, timeout);
  EXPECT_TRUE(answer.has_value()) << command << " gave no answer\n" << host.standard_error();
  if (!answer) return Json();
  answer->erase("id");
  return *answer;
}

// The VPN client's service, running in the host's stand-in service manager.
void add_running_client_service(HostProcess& host) {
  EXPECT_TRUE(call(host, 1, "native_service_create",
                   {{"name", "OstrevanClient"},
                    {"binPath", "C:\\Program Files\\Ostrevan\\vpnclient.exe"},
                    {"displayName", "Ostrevan"}})
                  .contains("ok"));
  EXPECT_TRUE(call(host, 2, "native_service_start", {{"name", "OstrevanClient"}}).contains("ok"));
}

// Nothing answers the client's RPC here, so the clean-up starts the manager
// from the plug-in folder; each case gets a host of its own, all at once.
TEST(HostPlatform, TheCleanUpStartsTheManagerFromItsWindowsPathOrAnswersWhyNot) {
  struct Case {
    std::string plugin_dir;
    bool present;
    std::string expected;  // the error's `original` text, or its beginning when the manager runs
  };
  HostFolders placed("placed");
  const auto manager = place_program(placed, "C:\\Plugins\\vpncmgr.exe", kManager);
  // A real manager outside the drives, where a UNC form would name it.
  const auto outside = placed.root / "share" / "Plugins";
  test_support::write_file(outside / "vpncmgr.exe", kManager);
  std::filesystem::permissions(outside / "vpncmgr.exe", std::filesystem::perms::owner_all);
  const std::string unc = "\\\\" + placed.root.string().substr(1) + "\\share\\Plugins";
  const Case cases[] = {
      {"C:\\Plugins", true, "SoftEther local rpc was not ready after "},
      {"C:\\Missing", false,
       test_support::manager_start_failure(
           {"C:\\Missing", "C:\\Missing\\vpncmgr.exe", 3, "The system cannot find the path specified. (os error 3)"})},
      {"C:\\Windows", false,
       test_support::manager_start_failure(
           {"C:\\Windows", "C:\\Windows\\vpncmgr.exe", 2, "The system cannot find the file specified. (os error 2)"})},
      {unc, false,
       test_support::manager_start_failure(
           {unc, unc + "\\vpncmgr.exe", 53, "The network path was not found. (os error 53)"})},
  };
  std::vector<std::string> answers(std::size(cases));
  {
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      runs.emplace_back([&, i] {
        std::optional<HostFolders> own;
        if (i != 0) own.emplace("case-" + std::to_string(i));
        HostProcess host(test_host(), i == 0 ? placed : *own);
        add_running_client_service(host);
        answers[i] = test_support::original(call(host, 3, "ov_client_cleanup_startup",
                                                 {{"config", test_support::client_config()},
                                                  {"pluginDir", cases[i].plugin_dir},
                                                  {"timeoutMs", 1000},
                                                  {"intervalMs", 100}},
                                                 90s));
        host.send(R"({"exit":true})");
        EXPECT_EQ(host.wait_exit(), 0) << cases[i].plugin_dir << "\n" << host.standard_error();
      });
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].plugin_dir);
    if (cases[i].present) {
      EXPECT_TRUE(Json::parse(answers[i])["message"].get<std::string>().starts_with(cases[i].expected)) << answers[i];
    } else {
      EXPECT_EQ(answers[i], cases[i].expected);
    }
  }
  EXPECT_EQ(read_file(manager.string() + ".ran"), "ran with 0 arguments\n");
  EXPECT_EQ(read_file(outside / "vpncmgr.exe.ran"), "");
}

// The messages of the stored records of `event`, oldest first.
std::vector<std::string> stored_messages(const HostFolders& folders, const std::string& event) {
  std::vector<std::string> messages;
  for (const auto& body : stored_record_bodies(folders.data)) {
    if (body.value("event", "") == event) messages.push_back(body.value("message", ""));
  }
  return messages;
}

// The prepare against the real VPN client: the adapter is made and renamed,
// then its DNS reset finds no IP Helper and runs netsh from its Windows path.
class PrepareWithRealClient : public ::testing::Test {
 protected:
  void SetUp() override {
    const test_support::DaemonOptions options{.caller_network = true};
    if (auto reason = test_support::RealClientDaemon::unavailable_reason(options)) {
      TARVELIX_SKIP_OR_FAIL(*reason);
    }
    auto daemon = test_support::RealClientDaemon::start(state_.path(), options);
    ASSERT_TRUE(daemon) << daemon.error();
    client_.emplace(*std::move(daemon));
  }
  void TearDown() override {
    if (client_) client_->stop();
  }

  // Prepares on a new host; its answer. The host has exited when it returns.
  Json prepare(const HostFolders& folders) {
    HostProcess host(test_host(), folders);
    EXPECT_TRUE(start_telemetry(host));
    add_running_client_service(host);
    auto answer = call(host, 3, "ov_client_prepare",
                       {{"config", test_support::client_config()}, {"pluginDir", "C:\\Plugins"}}, 120s);
    host.send(R"({"exit":true})");
    EXPECT_EQ(host.wait_exit(30s), 0) << host.standard_error();
    return answer;
  }

  test_support::TempFolder state_;
  std::optional<test_support::RealClientDaemon> client_;
};

TEST_F(PrepareWithRealClient, WithoutNetshTheResetWarnsAndThePrepareSucceeds) {
  HostFolders folders("no-netsh");
  EXPECT_EQ(prepare(folders), (Json{{"ok", nullptr}}));
  const auto warnings = stored_messages(folders, "native.ov_client_cmd.ov.client.code.source.message");
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(),
            "[OV_CLIENT][dns_reset_prepare] code=-1 source=dns message=failed to reset dns for Tarvelix VPN: "
            "native=SetInterfaceDnsSettings is unavailable on this system, netsh=failed to execute netsh: "
            "The system cannot find the file specified. (os error 2)");
}

TEST_F(PrepareWithRealClient, NetshRunsFromItsWindowsPathWithTheConnectionName) {
  HostFolders folders("netsh");
  const auto netsh =
      place_program(folders, "C:\\Windows\\System32\\netsh.exe", read_file(test_support::build_paths::test_netsh));
  EXPECT_EQ(prepare(folders), (Json{{"ok", nullptr}}));
  EXPECT_EQ(test_support::netsh_arguments(netsh),
            (std::vector<std::string>{"interface", "ipv4", "set", "dnsservers", "name=Tarvelix VPN", "source=dhcp"}));
  for (const auto& message : stored_messages(folders, "native.ov_client_cmd.ov.client.code.source.message")) {
    EXPECT_EQ(message.find("[dns_reset_prepare]"), std::string::npos) << message;
  }
}

// Runs `script` as process 1 of a PID namespace of its own, with the host at
// "$1" and a folder of the test at "$2"; the host reads the test's input
// through descriptor 3. The script ends by writing one JSON line.
HostProcess in_pid_namespace(const HostFolders& folders, const std::string& script) {
  return HostProcess("/usr/bin/unshare", folders,
                     {"-p", "-f", "--mount-proc", "/bin/sh", "-c", "exec 3<&0\n" + script, "sh",
                      std::filesystem::canonical(test_host()).string(), folders.root.string()});
}

// Copies of a program that waits, under the host's own image name.
constexpr const char* kFakes =
    "folder=$2\nfake=\"$folder/bin/$(basename \"$1\")\"\nmkdir -p \"$folder/bin\" && cp /bin/sleep \"$fake\"\n"
    "start_fakes() { for i in 1 2 3 4; do \"$fake\" 600 & echo $! >> \"$folder/others\"; done; }\n"
    "ended() { n=0; for p in $(cat \"$folder/others\"); do\n"
    "  [ \"$(cut -sd' ' -f3 /proc/$p/stat 2>/dev/null)\" = S ] || n=$((n+1)); done; echo $n; }\n";

// What the script wrote at the end, once the host has gone.
std::optional<Json> outcome(HostProcess& host) {
  return host.wait_for([](const Json& message) { return message.contains("status"); }, 30s);
}

TEST(HostPlatform, TheHostEndsLastAmongTheProcessesOfItsImage) {
  HostFolders folders("kill-image");
  HostProcess host = in_pid_namespace(
      folders, std::string(kFakes) +
                   "start_fakes\n\"$1\" <&3 &\nhost=$!\nstart_fakes\ntouch \"$2/ready\"\n"
                   "wait $host; status=$?\nprintf '{\"status\":%d,\"killed\":%d}\\n' $status $(ended)\n");
  ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(folders.root / "ready"); }, 20s, 20ms));
  host.send(core::to_json_text(Json{{"id", 1},
                                    {"cmd", "native_kill_processes_by_image_name"},
                                    {"args", {{"imageName", "tarvelix-technician-test"}}}}));
  const auto result = outcome(host);
  ASSERT_TRUE(result) << host.standard_error();
  // The host's end, and the ended processes of its image.
  EXPECT_EQ(*result, (Json{{"status", 128 + SIGKILL}, {"killed", 8}}));
  EXPECT_FALSE(host.answer(1, 0ms));
}

TEST(HostPlatform, ATreeKillOfTheHostsParentEndsTheParentBeforeTheHost) {
  HostFolders folders("kill-tree");
  HostProcess host = in_pid_namespace(
      folders,
      std::string(kFakes) +
          "sh -c 'for i in 1 2; do sleep 600 & echo $! >> \"$2/others\"; done\n"
          "  echo $$ > \"$2/parent.tmp\"; mv \"$2/parent.tmp\" \"$2/parent\"; \"$1\" <&3 & wait' sh \"$1\" \"$2\" &\n"
          "parent=$!\nwait $parent; status=$?\nprintf '{\"status\":%d,\"killed\":%d}\\n' $status $(ended)\n");
  ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(folders.root / "parent"); }, 20s, 20ms));
  const auto parent = std::stoi(read_file(folders.root / "parent"));
  // The host is up once it answers.
  EXPECT_TRUE(call(host, 1, "native_find_process_by_pid", {{"pid", parent}}).contains("ok"));
  host.send(
      core::to_json_text(Json{{"id", 2}, {"cmd", "native_kill_process_tree_by_pid"}, {"args", {{"pid", parent}}}}));
  const auto result = outcome(host);
  ASSERT_TRUE(result) << host.standard_error();
  // The parent (the tree's root) and its other children were ended before the host.
  EXPECT_EQ(*result, (Json{{"status", 128 + SIGKILL}, {"killed", 2}}));
}

// The VirtualHere client's pipe is a socket in the host's runtime folder, or
// in its data folder when the session has none.
TEST(HostPlatform, ThePipeIsASocketInTheRuntimeFolderOrElseTheDataFolder) {
  for (const bool runtime : {true, false}) {
    SCOPED_TRACE(runtime ? "XDG_RUNTIME_DIR" : "no XDG_RUNTIME_DIR");
    HostFolders folders("pipe");
    const auto socket = runtime ? folders.runtime / "tarvelix" / "pipes" / "vhclient"
                                : folders.data / "tarvelix" / "run" / "pipes" / "vhclient";
    test_support::FakeVhClient client(socket, [](const std::string&) { return test_support::frame("LIST REPLY"); });
    HostProcess host(test_host(), folders, {},
                     runtime ? std::vector<std::string>{} : std::vector<std::string>{"XDG_RUNTIME_DIR"});
    EXPECT_EQ(call(host, 1, "usb_pipe_request", {{"command", "LIST"}}), (Json{{"ok", "LIST REPLY"}}));
    EXPECT_EQ(client.requests(), std::vector<std::string>{"LIST"});
    host.send(R"({"exit":true})");
    EXPECT_EQ(host.wait_exit(), 0) << host.standard_error();
  }
}

}  // namespace
}  // namespace tarvelix::e2e
