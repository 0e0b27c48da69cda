// The stand-in machine as the headless host keeps it: what one run writes
// to the registry, and the devices the machine file lists, are there in the
// next run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "host_process.h"

namespace tarvelix::e2e {
namespace {

core::Json read_machine_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return core::Json::parse(text.str());
}

// One run: sends each call, returns the answers, then exits.
std::vector<core::Json> run(const HostFolders& folders, const std::vector<std::string>& calls) {
  HostProcess host(test_host(), folders);
  std::vector<core::Json> answers;
  int id = 1;
  for (const auto& call : calls) {
    host.send(R"({"id":)" + std::to_string(id) + "," + call + "}");
    auto answer = host.answer(id++);
    answers.push_back(answer ? *answer : core::Json("no answer"));
  }
  host.send(R"({"exit":true})");
  EXPECT_EQ(host.wait_exit(), 0) << host.standard_error();
  return answers;
}

TEST(MachineFile, RegistryWritesAndSeededDevicesReachTheNextRun) {
  HostFolders folders("machine-file");
  const auto machine_file = folders.data / "tarvelix" / "machine.json";
  std::filesystem::create_directories(machine_file.parent_path());
  std::ofstream(machine_file) << R"({"registry": {"HKEY_LOCAL_MACHINE": {}, "HKEY_CURRENT_USER": {}},
                                     "devices": {"USB\\VID_0B95&PID_772B\\000001": {"status": 25174026}}})";

  const auto first =
      run(folders, {R"("cmd":"native_registry_write_values","args":{"hive":"HKCU",)"
                    R"("path":"Software\\Tarvelix\\Probe","values":[{"type":"dword","name":"Count","value":7}]})"});
  EXPECT_EQ(first[0]["ok"], nullptr) << first[0];
  const auto stored = read_machine_file(machine_file)["registry"]["HKEY_CURRENT_USER"]["Software\\Tarvelix\\Probe"];
  EXPECT_EQ(stored["values"]["Count"]["type"], "REG_DWORD") << stored;

  const auto second = run(
      folders, {
                   R"("cmd":"delete_registry_value","args":{"path":"Software\\Tarvelix\\Probe","valueName":"Count"})",
                   R"("cmd":"native_pnp_device_status_by_id","args":{"deviceId":"usb\\vid_0b95&pid_772b\\000001"})",
               });
  EXPECT_EQ(second[0]["ok"], true) << second[0];
  EXPECT_EQ(second[1]["ok"], core::Json::parse(R"({"deviceId":"usb\\vid_0b95&pid_772b\\000001","status":25174026,)"
                                               R"("problemCode":0,"hasProblem":false})"))
      << second[1];
  const auto after = read_machine_file(machine_file)["registry"]["HKEY_CURRENT_USER"];
  EXPECT_FALSE(after.contains("Software\\Tarvelix\\Probe") && after["Software\\Tarvelix\\Probe"].contains("values") &&
               after["Software\\Tarvelix\\Probe"]["values"].contains("Count"))
      << after;
}

TEST(MachineFile, AFifoAtTheLockPathStopsTheStartNamingIt) {
  HostFolders folders("machine-file-fifo");
  const auto lock_file = folders.data / "tarvelix" / "machine.json.lock";
  std::filesystem::create_directories(lock_file.parent_path());
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  HostProcess host(test_host(), folders);
  EXPECT_EQ(host.wait_exit(), 101);
  EXPECT_NE(host.standard_error().find("lock file " + lock_file.string() + " is not a plain file: it is a FIFO"),
            std::string::npos)
      << host.standard_error();
}

}  // namespace
}  // namespace tarvelix::e2e
