// The manager program as the host starts it when the client's RPC does not
// answer (the clean-up's and the prepare's fallback): from its Windows path
// in the Windows drives, by this machine's processes. The service is a
// running stand-in; nothing listens on the client's ports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/standin/service_manager_standin.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/real_client_fixture.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {
namespace {

using core::Json;
using namespace std::chrono_literals;
using platform::standin::ServiceManagerStandin;
using test_support::Host;
using test_support::HostOptions;

// Notes each run, with the number of arguments it was given, beside itself.
constexpr const char* kManager = "#!/bin/sh\necho \"ran with $# arguments\" >> \"$0.ran\"\n";
constexpr const char* kCommands[] = {"ov_client_cleanup_startup", "ov_client_prepare"};

std::string ran(const std::filesystem::path& manager) {
  std::ifstream in(manager.string() + ".ran");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ManagerInSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions options;
    options.real.processes = true;
    options.seed = [](platform::TestPlatform& platform) {
      auto& services = *platform.standins().service_manager;
      ASSERT_TRUE(services.add_service({.name = "OstrevanClient",
                                        .config = {.binary_path = "C:\\Program Files\\Ostrevan\\vpnclient.exe"},
                                        .status = {.state = platform::service_states::running}}));
    };
    host_.emplace(std::move(options));
    ASSERT_EQ(host_->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    host_->shell().state<VpnClient>()->set_rpc_wait_for_test({.time_limit = 300ms, .interval = 100ms});
  }

  Json call(std::string_view command, const std::string& plugin_dir) {
    Json args = {{"config", test_support::client_config()}, {"pluginDir", plugin_dir}};
    if (command == "ov_client_cleanup_startup") {
      args["timeoutMs"] = 2000;
      args["intervalMs"] = 100;
    }
    return host_->call(command, std::move(args), 60s);
  }

  std::optional<Host> host_;
};

TEST_F(ManagerInSandbox, APresentManagerStartsWithoutArgumentsAndTheSecondWaitDecides) {
  const auto manager = test_support::place_program(*host_, "C:\\Plugins\\vpncmgr.exe", kManager);
  std::string expected_runs;
  for (const char* command : kCommands) {
    for (const std::string plugin_dir : {"C:\\Plugins", "c:\\PLUGINS\\"}) {
      SCOPED_TRACE(std::string(command) + " " + plugin_dir);
      const Json error = Json::parse(test_support::original(call(command, plugin_dir)));
      EXPECT_EQ(error["code"], 1);
      EXPECT_EQ(error["source"], "softether-rpc");
      EXPECT_TRUE(error["message"].get<std::string>().starts_with("SoftEther local rpc was not ready after ")) << error;
      expected_runs += "ran with 0 arguments\n";
      EXPECT_TRUE(test_support::eventually([&] { return ran(manager) == expected_runs; }, 10s, 20ms)) << ran(manager);
    }
  }
}

TEST_F(ManagerInSandbox, AManagerTheSandboxDoesNotHoldIsNotStartedAndItsCauseIsAnswered) {
  // A real program outside the sandbox, at the Linux path a UNC-form or a
  // Linux-form folder would name.
  const auto outside = host_->folder() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "vpncmgr.exe") << kManager;
  std::filesystem::permissions(outside / "vpncmgr.exe", std::filesystem::perms::owner_all);
  const std::string linux_folder = outside.string();
  // The plug-in folder is there; the manager is not.
  std::filesystem::create_directories(host_->folder() / "windows-drives" / "C" / "Plugins");

  const test_support::ManagerStartCase cases[] = {
      {"C:\\Plugins", "C:\\Plugins\\vpncmgr.exe", 2, "The system cannot find the file specified. (os error 2)"},
      {"C:\\Missing\\", "C:\\Missing\\vpncmgr.exe", 3, "The system cannot find the path specified. (os error 3)"},
      {"/" + linux_folder + "/", "/" + linux_folder + "/vpncmgr.exe", 53,
       "The network path was not found. (os error 53)"},
      {linux_folder, linux_folder + "\\vpncmgr.exe", 87, "The parameter is incorrect. (os error 87)"},
  };
  for (const char* command : kCommands) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.plugin_dir);
      EXPECT_EQ(test_support::original(call(command, c.plugin_dir)), test_support::manager_start_failure(c));
    }
  }
  EXPECT_EQ(ran(outside / "vpncmgr.exe"), "");
}

}  // namespace
}  // namespace tarvelix::vpn_client
