// A run of service commands on a machine file that holds every kind of
// section content, compared byte for byte with the files this sequence has
// always written: how the stand-ins keep their sections is free to change,
// the file's text is not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/build_paths.h"
#include "support/files.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using test_support::Host;
using test_support::HostOptions;

// Sections of every stand-in, a section none of them owns, a read-only key,
// values of every written form and names beyond ASCII.
const char* const kSeed = R"({
  "zNotes": {"kept": [1, "two", {"three": null}]},
  "registry": {
    "HKEY_LOCAL_MACHINE": {
      "SOFTWARE\\Vendor\\App": {"values": {
        "Guid": {"type": "REG_SZ", "data": "abc"},
        "Port": {"type": "REG_DWORD", "data": 9930},
        "List": {"type": "REG_MULTI_SZ", "data": ["x", "y\u00e9"]},
        "Blob": {"type": "REG_BINARY", "hex": "0abc"},
        "Q": {"type": "REG_QWORD", "data": 1}}},
      "SOFTWARE\\Locked": {"permissions": "read_only"},
      "SOFTWARE\\B\u00fcro\\Schl\u00fcssel": {}
    },
    "HKEY_CURRENT_USER": {"Software\\Tool": {"values": {"Path": {"type": "REG_EXPAND_SZ", "data": "%TEMP%"}}}}
  },
  "services": {
    "Seeded": {"binaryPath": "C:\\seeded.exe", "displayName": "Seeded", "state": 4, "processId": 4200,
               "walk": [{"state": 4, "reads": 2}]}
  },
  "firewallRules": [{"name": "Block SMB", "direction": 1, "action": 0, "enabled": true, "protocol": 6,
                     "localPorts": "445", "profiles": 2147483647}],
  "driverPackages": []
})";

Json create(const std::string& name, const std::string& display_name) {
  return {{"name", name}, {"binPath", "C:\\Services\\" + name + ".exe --run"}, {"displayName", display_name}};
}

std::string fixture(const char* name) {
  return test_support::read_file(std::filesystem::path(test_support::build_paths::source_dir) /
                                 "tests/fixtures/machine_file" / name);
}

TEST(ServiceMachineFileBytes, ACreateAndDeleteRunWritesTheKnownFiles) {
  HostOptions options;
  options.machine_file = Json::parse(kSeed);
  Host host(std::move(options));
  const auto path = host.folder() / "machine.json";
  const auto expect_ok = [&](std::string_view command, const Json& args) {
    const auto answer = host.call(command, args);
    EXPECT_TRUE(answer.contains("ok") && answer["ok"]["code"] == 0) << command << " " << args << ": " << answer;
  };

  expect_ok("native_service_create", create("Agent", "The Agent"));
  expect_ok("native_service_create", create("B\u00fcroDienst", "B\u00fcro \u2013 \"quoted\" \\ slash"));
  expect_ok("native_service_create", create("zeta", "Zeta"));
  expect_ok("native_service_start", {{"name", "Agent"}});
  expect_ok("native_service_query", {{"name", "Seeded"}});
  expect_ok("native_service_start", {{"name", "zeta"}});
  expect_ok("native_service_stop", {{"name", "zeta"}});
  EXPECT_EQ(test_support::read_file(path), fixture("after-creates.json"));

  expect_ok("native_service_delete", {{"name", "Agent"}});  // running: only marked
  expect_ok("native_service_delete", {{"name", "ZETA"}});
  expect_ok("native_service_query", {{"name", "Seeded"}});
  expect_ok("native_service_delete", {{"name", "B\u00fcroDienst"}});
  EXPECT_EQ(test_support::read_file(path), fixture("after-deletes.json"));
}

}  // namespace
}  // namespace tarvelix::native_system
