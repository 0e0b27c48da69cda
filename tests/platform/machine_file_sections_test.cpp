// Each section of the machine file reads back what it writes, key for key and
// in the same order, with every member of its records given.

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>

#include "core/json.h"
#include "platform/standin/device_json.h"
#include "platform/standin/driver_packages_json.h"
#include "platform/standin/firewall_json.h"
#include "platform/standin/processes_json.h"
#include "platform/standin/registry_json.h"
#include "platform/standin/services_json.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// Loads a section's text with its reader and writes it again with its writer.
template <class Read, class Write>
std::function<std::expected<Json, std::string>(const Json&)> reloaded(Read read, Write write) {
  // Both callables are captured by copy, since the returned function outlives this call: the table
  // of cases keeps it until the loop reaches its row. std::function hides the model type, which
  // differs from section to section, so that one array can hold every pair.
  return [read, write](const Json& section) -> std::expected<Json, std::string> {
    auto model = read(section);
    // A refusal by the reader is handed on as its own text, which the test prints. The writer is
    // then not called, as there is no model to give it.
    if (!model) return std::unexpected(model.error());
    // The writer is given the model alone, never the input, so a member the reader dropped can't
    // reach the output by another way.
    return write(*model);
  };
}

// Both sides go through the same dump, so spacing and line breaks in the literals play no part. A
// member that is lost, added as a default or changed in its value makes the texts differ.
TEST(MachineFileSections, WriteBackWhatTheyReadInTheSameOrder) {
  // The section name only labels failure messages; which reader and writer run is settled by the
  // reload function beside it.
  struct Case {
    const char* section;
    std::function<std::expected<Json, std::string>(const Json&)> reload;
    const char* text;
  };
  // The raw strings leave backslashes alone, so the JSON parser sees "PCI\\A" and makes PCI\A of
  // it. Records with few members stand beside full ones: USB\B must come back with three members
  // and nothing filled in, while Tool must keep its empty group and its zero tag. Registry data
  // that its type can't express stays in hex, as with "Short", a REG_DWORD of two bytes instead of
  // four.
  const Case cases[] = {
      {"devices", reloaded(devices_from_json, devices_to_json), R"({
        "PCI\\A": {"present": false, "status": 25175040, "problem": 24, "statusResult": 13, "name": "Adapter",
                   "manufacturer": "Acme", "classGuid": "{4d36e972-e325-11ce-bfc1-08002be10318}",
                   "hardwareIds": ["PCI\\VEN_1", "PCI\\VEN_1&DEV_2"]},
        "USB\\B": {"present": true, "status": 0, "problem": 0}})"},
      {"driverPackages", reloaded(driver_packages_from_json, driver_packages_to_json), R"([
        {"publishedName": "oem3.inf", "storeInf": "C:\\Store\\a.inf"},
        {"publishedName": "oem4.inf", "storeInf": "C:\\Store\\b.inf", "locateError": 1168,
         "removal": {"exitCode": 3010, "stdout": "later", "leavesFiles": true}}])"},
      {"firewallRules", reloaded(firewall_rules_from_json, firewall_rules_to_json), R"([
        {"name": "Agent", "applicationName": "C:\\Agent\\agent.exe", "direction": 2, "action": 0,
         "enabled": true, "protocol": 6, "localPorts": "445", "profiles": 4},
        {"name": "Open", "direction": 1, "action": 1, "enabled": false, "profiles": 2147483647}])"},
      {"processes", reloaded(processes_from_json, processes_to_json), R"({
        "processes": [{"pid": 0, "parentPid": 0, "imageName": "[System Process]"},
                      {"pid": 4, "parentPid": 0, "imageName": "System", "access": "none"},
                      {"pid": 500, "parentPid": 4, "imageName": "svc.exe", "access": "no_terminate"}],
        "programs": {"C:\\a.exe": {"exitCode": 3, "stdout": "out", "stderr": "err"},
                     "C:\\b.exe": {"signal": 11},
                     "C:\\c.exe": {"hangs": true, "stdout": "waiting"}}})"},
      {"registry", reloaded(registry_from_json, registry_to_json), R"({
        "HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\Empty": {},
          "SOFTWARE\\Locked": {"permissions": "read_only",
                               "values": {"Text": {"type": "REG_SZ", "data": "abc"},
                                          "Short": {"type": "REG_DWORD", "hex": "0102"},
                                          "Odd": {"type": 42, "hex": "07"}}},
          "SOFTWARE\\Sealed": {"permissions": "none"}},
        "HKEY_CURRENT_USER": {}})"},
      {"services", reloaded(services_from_json, services_to_json), R"({
        "Spooler": {"type": 16, "startType": 2, "errorControl": 1,
                    "binaryPath": "C:\\Windows\\System32\\spoolsv.exe", "loadOrderGroup": "Group", "tag": 3,
                    "displayName": "Print Spooler", "state": 4, "checkpoint": 0, "waitHint": 0, "reads": 1,
                    "processId": 4100,
                    "walk": [{"state": 3, "checkpoint": 1, "waitHint": 2000, "reads": 2}],
                    "startWalk": [{"state": 2, "checkpoint": 0, "waitHint": 0, "reads": 1}],
                    "stopWalk": [{"state": 3, "checkpoint": 0, "waitHint": 0, "reads": 1},
                                 {"state": 1, "checkpoint": 0, "waitHint": 0, "reads": 1}],
                    "markedForDelete": true},
        "Tool": {"type": 16, "startType": 3, "errorControl": 1, "binaryPath": "C:\\tool.exe",
                 "loadOrderGroup": "", "tag": 0, "displayName": "", "state": 1, "checkpoint": 0,
                 "waitHint": 0, "reads": 1, "processId": 0}})"},
  };
  for (const auto& [section, reload, text] : cases) {
    const auto written = Json::parse(text);
    const auto again = reload(written);
    // The assertion ends the whole test at a section that can't be read, because the next line
    // dereferences the result. A difference in text only marks a failure, and the later sections
    // still run.
    ASSERT_TRUE(again) << section << ": " << again.error();
    EXPECT_EQ(again->dump(), written.dump()) << section;
  }
}

// A program scripted in code says what it answers in one way only, the exit
// code 0 when nothing else is given.
TEST(MachineFileSections, ScriptedProgramsAreWrittenWithTheirOneAnswer) {
  auto table = ProcessTable::empty();
  // With nothing but a path given, the program is written with exit code 0.
  ASSERT_TRUE(table.script({.path = "C:\\plain.exe"}));
  // Hanging outranks the rest of the answer: neither exit code 1 nor signal 9 is written for this
  // one.
  ASSERT_TRUE(table.script({.path = "C:\\stuck.exe", .answer = {.exit_code = 1, .signal = 9}, .hangs = true}));
  // The same answer without the hang shows the next rank, where the signal is written and the exit
  // code 1 is left out.
  ASSERT_TRUE(table.script({.path = "C:\\killed.exe", .answer = {.exit_code = 1, .signal = 9}}));
  // The programs come out in path order, killed, plain, stuck, although they were scripted as
  // plain, stuck, killed.
  EXPECT_EQ(processes_to_json(table)["programs"].dump(),
            R"({"C:\\killed.exe":{"signal":9},"C:\\plain.exe":{"exitCode":0},"C:\\stuck.exe":{"hangs":true}})");
}

}  // namespace
}  // namespace tarvelix::platform::standin
