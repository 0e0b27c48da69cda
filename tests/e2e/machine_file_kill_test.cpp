// A host killed while it writes its machine file leaves the temporary that
// the write went through; the next start removes it, and only it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_process.h"

namespace tarvelix::e2e {
namespace {

using namespace std::chrono_literals;

// The machine file and the files beside it whose names start as its does.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("machine.json")) names.push_back(entry.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

bool is_temporary(const std::string& name) { return name.starts_with("machine.json.") && name.size() == 19; }

TEST(MachineFileKill, TheNextStartRemovesTheTemporaryOfAWriteCutByAKill) {
  HostFolders folders("machine-file-kill");
  const auto folder = folders.data / "tarvelix";
  std::filesystem::create_directories(folder);
  {
    // Large enough that each write takes a while to catch.
    core::Json keys = core::Json::object();
    for (int i = 0; i < 4000; ++i) {
      keys["SOFTWARE\\Pad\\Key" + std::to_string(i)] = {
          {"values", {{"Text", {{"type", "REG_SZ"}, {"data", std::string(200, 'p')}}}}}};
    }
    std::ofstream(folder / "machine.json") << core::Json{{"registry", {{"HKEY_LOCAL_MACHINE", keys}}}}.dump();
  }
  // The user's own files of other names beside it.
  for (const char* name : {"machine.json.bak", "machine.json.before-update"}) std::ofstream(folder / name) << "{}";

  // Killed as soon as a write's temporary shows; the write may end between
  // the look and the kill, so another run is tried then.
  for (int run = 0; run < 5 && !std::ranges::any_of(names_in(folder), is_temporary); ++run) {
    HostProcess host(test_host(), folders);
    bool cut = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int id = 1; !cut && std::chrono::steady_clock::now() < deadline; ++id) {
      const core::Json values = core::Json::array({{{"type", "dword"}, {"name", "N"}, {"value", id}}});
      const core::Json args = {{"hive", "HKCU"}, {"path", "SOFTWARE\\Probe"}, {"values", values}};
      host.send(core::to_json_text(core::Json{{"id", id}, {"cmd", "native_registry_write_values"}, {"args", args}}));
      for (int look = 0; look < 200 && !cut; ++look) {
        if (std::ranges::any_of(names_in(folder), is_temporary)) cut = ::kill(host.pid(), SIGKILL) == 0;
      }
    }
    ASSERT_TRUE(cut) << "no write was caught with its temporary";
    host.wait_exit();
  }
  ASSERT_TRUE(std::ranges::any_of(names_in(folder), is_temporary)) << "the kill left no temporary";

  {
    HostProcess host(test_host(), folders);
    host.send(R"({"id":1,"cmd":"read_registry_value","args":{"path":"SOFTWARE\\Pad\\Key7","valueName":"Text"}})");
    const auto answer = host.answer(1, 20s);
    ASSERT_TRUE(answer) << host.standard_error();
    host.send(R"({"exit":true})");
    EXPECT_EQ(host.wait_exit(), 0) << host.standard_error();
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"machine.json", "machine.json.bak",
                                                        "machine.json.before-update", "machine.json.lock"}));
}

}  // namespace
}  // namespace tarvelix::e2e
