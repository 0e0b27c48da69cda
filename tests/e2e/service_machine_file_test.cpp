// The service commands through the headless executable: what one run does
// to the stand-in service manager is in the machine file for the next.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "host_process.h"

namespace tarvelix::e2e {
namespace {

using core::Json;

Json call(HostProcess& host, int id, const std::string& command, const Json& args) {
  host.send(core::to_json_text(Json{{"id", id}, {"cmd", command}, {"args", args}}));
  auto answer = host.answer(id, std::chrono::seconds(20));
  EXPECT_TRUE(answer.has_value()) << host.standard_error();
  return answer ? (*answer)["ok"] : Json();
}

void exit_host(HostProcess& host) {
  host.send(R"({"id":99,"cmd":"exit_app","args":{}})");
  EXPECT_EQ(host.wait_exit(), 0) << host.standard_error();
}

Json output(const std::string& stdout_text) {
  return {{"code", 0}, {"signal", nullptr}, {"stdout", stdout_text}, {"stderr", ""}};
}

TEST(ServiceMachineFile, ServicesAndTheirKeysOutliveTheRun) {
  HostFolders folders("services");
  {
    HostProcess host(test_host(), folders);
    EXPECT_EQ(call(host, 1, "native_service_create",
                   {{"name", "Agent"}, {"binPath", "C:\\Agent\\agent.exe"}, {"displayName", "The Agent"}}),
              output("[SC] CreateService SUCCESS name=Agent\r\n"));
    EXPECT_EQ(call(host, 2, "native_service_start", {{"name", "agent"}}),
              output("SERVICE_NAME: agent\r\n        STATE              : 4  RUNNING\r\n"
                     "        PID                : 4100\r\n"));
    exit_host(host);
  }
  {
    HostProcess host(test_host(), folders);
    EXPECT_EQ(call(host, 1, "native_service_query", {{"name", "AGENT"}}),
              output("SERVICE_NAME: AGENT\r\n        STATE              : 4  RUNNING\r\n"
                     "        PID                : 4100\r\n"));
    EXPECT_EQ(call(host, 2, "native_service_delete", {{"name", "Agent"}}),
              output("[SC] DeleteService SUCCESS name=Agent\r\n"));
    exit_host(host);
  }
  std::ifstream file(folders.data / "tarvelix" / "machine.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto machine = Json::parse(text.str());
  EXPECT_EQ(machine["services"]["Agent"]["markedForDelete"], true);
  EXPECT_EQ(machine["services"]["Agent"]["state"], 4);
  const auto& key = machine["registry"]["HKEY_LOCAL_MACHINE"]["SYSTEM\\CurrentControlSet\\Services\\Agent"];
  EXPECT_EQ(key["values"]["ImagePath"], (Json{{"type", "REG_EXPAND_SZ"}, {"data", "C:\\Agent\\agent.exe"}}));
  EXPECT_EQ(key["values"]["DeleteFlag"], (Json{{"type", "REG_DWORD"}, {"data", 1}}));
  {
    HostProcess host(test_host(), folders);
    EXPECT_EQ(call(host, 1, "native_service_delete", {{"name", "Agent"}}),
              (Json{{"code", 1072},
                    {"signal", nullptr},
                    {"stdout", ""},
                    {"stderr",
                     "failed to delete service Agent: The specified service has been marked for deletion. "
                     "(0x80070430)"}}));
    exit_host(host);
  }
}

}  // namespace
}  // namespace tarvelix::e2e
