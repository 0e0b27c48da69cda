#include "vpn_client/client_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>

#include "platform/windows/windows_seed.h"
#include "support/build_paths.h"
#include "support/eventually.h"

namespace tarvelix::test_support {

// Replacement works on top-level members: a change to `accountDetail` replaces the whole object,
// so it must carry all the fields the test needs.
core::Json client_config(const core::Json& changes) {
  core::Json config = core::Json::parse(R"({
    "accountName": "tarvelix", "nicName": "tvx", "interfaceName": "Tarvelix VPN",
    "serviceName": "OstrevanClient", "conflictingServices": ["SEVPNCLIENT"],
    "bridgeHub": "BRIDGE", "cascadeName": "cascade", "hostsPath": "C:\\Windows\\System32\\drivers\\etc\\hosts",
    "hostsMarker": "# tarvelix", "internetDns": "127.0.0.53", "defaultServer": "127.0.0.1:9",
    "defaultHub": "HUB", "defaultPassword": "default-secret",
    "accountDetail": {"maxTcp": 1, "interval": 1, "ttl": 0, "half": false, "bridge": false,
                      "monitor": false, "notrack": false, "noqos": false}})");
  for (const auto& [key, value] : changes.items()) config[key] = value;
  return config;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in StoredRecord's namespace.
void PrintTo(const StoredRecord& record, std::ostream* out) {
  *out << "{" << record.level << " " << record.event << " \"" << record.message << "\"}";
}

// `count` is a minimum, and 0 is met by the first read. If it is not reached in time, the records
// found so far are returned, so that the caller's comparison shows what is missing.
std::vector<StoredRecord> client_records(const Host& host, std::size_t count) {
  std::vector<StoredRecord> found;
  eventually([&] {
    // Each try reads the whole store again; without this, records of earlier tries would appear
    // twice.
    found.clear();
    for (const auto& row : host.records()) {
      const std::string event = row.value("event", "");
      if (!event.starts_with("native.ov_client")) continue;
      found.push_back({row.value("level", ""), event, row.value("message", "")});
    }
    return found.size() >= count;
  });
  return found;
}

std::vector<std::string> messages_of(const Host& host, std::string_view event) {
  std::vector<std::string> out;
  for (const auto& row : host.records(event)) out.push_back(row.value("message", ""));
  return out;
}

// Null when no completion record is stored. After several runs of the same operation the last row
// counts.
logstore::RecordJson completion_details(const Host& host, const std::string& operation) {
  const auto rows = host.records("native." + operation + ".finished", 1);
  if (rows.empty()) return nullptr;
  return logstore::RecordJson::parse(rows.back()["details_json"].get<std::string>());
}

std::filesystem::path place_program(const Host& host, std::string_view windows_path, std::string_view content) {
  return place_program(host.folder() / "windows-drives", windows_path, content);
}

std::filesystem::path place_program(const std::filesystem::path& drives, std::string_view windows_path,
                                    std::string_view content) {
  EXPECT_TRUE(windows_path.starts_with("C:\\")) << windows_path;
  // Drops "C:\" and turns the rest into a relative path: "C:\Plugins\vpncmgr.exe" ends up at
  // C/Plugins/vpncmgr.exe under `drives`.
  std::string relative(windows_path.substr(3));
  std::ranges::replace(relative, '\\', '/');
  const auto path = drives / "C" / relative;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the file can be run.
  std::ofstream(path, std::ios::binary) << content;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The text is compared whole, so the null `operation` must be present. The Windows code, such as
// 2, stands in `cause`; the outer code is -1.
std::string manager_start_failure(const ManagerStartCase& start) {
  const core::Json cause = {
      {"code", start.code}, {"message", start.text}, {"program", start.program}, {"source", "win32"}};
  return core::Json({{"cause", cause},
                     {"code", -1},
                     {"message", "failed to start " + start.program + ": " + start.text},
                     {"operation", nullptr},
                     {"source", "process"}})
      .dump();
}

std::string original(const core::Json& answer) {
  // An answer without an error gives a text that matches no expected error and shows the answer in
  // the test's failure message.
  if (!answer.contains("err") || !answer["err"].contains("original")) return "no error: " + answer.dump();
  const auto& text = answer["err"]["original"];
  return text.is_string() ? text.get<std::string>() : text.dump();
}

std::filesystem::path place_netsh_stand_in(const Host& host) {
  std::ifstream in(test_support::build_paths::test_netsh, std::ios::binary);
  return place_program(host, platform::netsh_program_path, std::string(std::istreambuf_iterator<char>(in), {}));
}

std::optional<std::vector<std::string>> netsh_arguments(const std::filesystem::path& netsh) {
  std::ifstream in(netsh.string() + ".args");
  // No file means that the program did not run; an empty list means that it ran and left no lines.
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tarvelix::test_support
