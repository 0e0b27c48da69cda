#include "platform/standin/processes_standin.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/standin/processes_json.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using namespace std::chrono_literals;
using core::Json;
using test_support::error_code;
using test_support::TempFolder;
using test_support::write_file;
using ::testing::HasSubstr;

// Holds the snapshot fields that the tests compare. The defaulted equality lets a whole table be
// checked at once, order included.
struct Listed {
  std::uint32_t pid;
  std::uint32_t parent_pid;
  std::string image_name;

  friend bool operator==(const Listed&, const Listed&) = default;
};

std::vector<Listed> listed(const Processes& processes) {
  std::vector<Listed> result;
  // Kept in a variable so that it lives through the loop over its contents. A failed snapshot
  // makes value() throw, which fails the test instead of passing for an empty table.
  const auto snapshot = processes.snapshot();
  for (const auto& entry : snapshot.value()) {
    result.push_back({entry.pid, entry.parent_pid, entry.image_name});
  }
  return result;
}

const ScriptedProgram pnputil{
    .path = "C:\\Windows\\System32\\pnputil.exe",
    .answer = {.exit_code = 0, .stdout_text = "Driver package deleted.\r\n"},
};

// gtest makes a new fixture for each test, so processes_ starts out with the built-in table and no
// scripted programs.
class ProcessesStandinTest : public ::testing::Test {
 protected:
  ProcessesStandin processes_;
};

TEST_F(ProcessesStandinTest, StartsWithWindowsOwnProcessesThatRefuseToBeOpened) {
  EXPECT_EQ(listed(processes_), (std::vector<Listed>{{0, 0, "[System Process]"}, {4, 0, "System"}}));
  const auto idle = processes_.find(0);
  // find answers on two levels: the outer one tells whether the lookup worked, the inner one
  // whether the process exists. Both are checked before the double dereference.
  ASSERT_TRUE(idle && *idle);
  EXPECT_EQ(error_code(processes_.open(**idle)), 87u);
  EXPECT_EQ(error_code(processes_.terminate(processes_.find(4)->value())), 5u);
  // The refused terminate must not have taken System out of the table.
  EXPECT_EQ(listed(processes_).size(), 2u);
}

TEST_F(ProcessesStandinTest, EndingAProcessLeavesItsChildrenAndAStaleHandleIsRefused) {
  // The arguments are process id, parent id and image name. The parent need not be listed: id 1 is
  // not in the table, and the start still succeeds.
  const auto parent = processes_.start_process(10, 1, "tool.exe");
  ASSERT_TRUE(parent);
  ASSERT_TRUE(processes_.start_process(20, 10, "helper.exe"));
  // Id 20 is still in use, so a second process may not take it.
  EXPECT_EQ(error_code(processes_.start_process(20, 10, "again.exe")), 87u);

  auto handle = processes_.open(*parent);
  ASSERT_TRUE(handle);
  // False says that the process was still running when the time was up; after terminate the same
  // call gives true.
  EXPECT_EQ((*handle)->wait_for_exit(1000ms), false);
  ASSERT_TRUE((*handle)->terminate());
  EXPECT_EQ((*handle)->wait_for_exit(1000ms), true);
  // The handle outlives its process, but ending the process a second time is refused.
  EXPECT_EQ(error_code((*handle)->terminate()), 5u);
  // Process 20 still names 10 as its parent although 10 is gone; children are neither ended nor
  // given a new parent.
  EXPECT_EQ(listed(processes_),
            (std::vector<Listed>{{0, 0, "[System Process]"}, {4, 0, "System"}, {20, 10, "helper.exe"}}));
}

TEST_F(ProcessesStandinTest, AccessRulesAndReusedIds) {
  // The two levels fail at different steps: no_terminate lets the process be opened and refuses
  // only its end, while none refuses the opening itself.
  const auto guarded = processes_.start_process(30, 1, "guarded.exe", ProcessAccess::no_terminate);
  const auto closed = processes_.start_process(31, 1, "closed.exe", ProcessAccess::none);
  ASSERT_TRUE(guarded && closed);
  auto handle = processes_.open(*guarded);
  ASSERT_TRUE(handle);
  EXPECT_EQ(error_code((*handle)->terminate()), 5u);
  EXPECT_EQ(error_code(processes_.open(*closed)), 5u);

  const auto first = processes_.start_process(40, 1, "old.exe");
  ASSERT_TRUE(first && processes_.exit_process(40));
  EXPECT_EQ(error_code(processes_.exit_process(40)), 87u);
  const auto second = processes_.start_process(40, 1, "new.exe");
  ASSERT_TRUE(second);
  // The entry in first describes the process that had id 40 before. Opening it must not reach the
  // new process, so an entry is matched by more than its id.
  EXPECT_EQ(error_code(processes_.open(*first)), 87u);
  EXPECT_TRUE(processes_.terminate(*second));
}

TEST_F(ProcessesStandinTest, ScriptedProgramsAnswerAndRunsAreRecorded) {
  ASSERT_TRUE(processes_.script_program(pnputil));
  ASSERT_TRUE(
      processes_.script_program({.path = "C:\\Tools\\stuck.exe", .answer = {.stdout_text = "waiting"}, .hangs = true}));
  // A bare name is refused already when the program is scripted, since run could never be asked
  // for it by a full path.
  EXPECT_EQ(error_code(processes_.script_program({.path = "tool.exe"})), 87u);

  // The spelling differs in case from the scripted path, and the program must still be found.
  const RunRequest delete_driver{.program = "c:\\WINDOWS\\system32\\PNPUTIL.EXE",
                                 .arguments = {"/delete-driver", "oem12.inf"},
                                 .stdin_text = "y\n"};
  EXPECT_EQ(processes_.run(delete_driver), pnputil.answer);
  // With a time limit a hanging program ends as if killed: signal 9, timed_out set, and the output
  // it had scripted is kept.
  EXPECT_EQ(processes_.run({.program = "C:\\Tools\\stuck.exe", .time_limit = 5s}),
            (RunResult{.signal = 9, .timed_out = true, .stdout_text = "waiting"}));
  EXPECT_EQ(error_code(processes_.run({.program = "C:\\Tools\\stuck.exe"})), 1460u);
  EXPECT_EQ(error_code(processes_.run({.program = "C:\\Tools\\other.exe"})), 2u);
  // A path without a drive is an invalid parameter, whereas the full path of an unscripted program
  // above is a file not found.
  EXPECT_EQ(error_code(processes_.run({.program = "pnputil.exe"})), 87u);
  EXPECT_EQ(error_code(processes_.run({.program = "\\Windows\\System32\\pnputil.exe"})), 87u);

  const auto runs = processes_.runs();
  // Two runs gave a result and four were refused, and all six are recorded. The record keeps the
  // caller's spelling, not the scripted path.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0].program, delete_driver.program);
  EXPECT_EQ(runs[0].arguments, delete_driver.arguments);
  EXPECT_EQ(runs[0].stdin_text, delete_driver.stdin_text);
}

class ProcessesMachineFileTest : public ::testing::Test {
 protected:
  std::expected<std::shared_ptr<ProcessesStandin>, std::string> open_text(std::string_view text) {
    write_file(path_, text);
    return open();
  }
  // Opens whatever the file holds now, so calling it again without writing a text acts as a
  // restart of the machine.
  std::expected<std::shared_ptr<ProcessesStandin>, std::string> open() {
    auto file = MachineFile::open(path_);
    if (!file) return std::unexpected(file.error());
    return ProcessesStandin::open(*file);
  }

  // Must stay declared before path_, which is initialised from it; members are initialised in the
  // order of their declaration.
  TempFolder folder_;
  const std::filesystem::path path_ = folder_.path() / "machine.json";
};

TEST_F(ProcessesMachineFileTest, TableAndProgramsSurviveAReload) {
  auto processes = open_text(R"({"registry": {}})");
  ASSERT_TRUE(processes) << processes.error();
  EXPECT_EQ(listed(**processes), listed(ProcessesStandin()));
  ASSERT_TRUE((*processes)->start_process(500, 4, "svc host.exe", ProcessAccess::no_terminate));
  // The literal is split after \xa4 because the following c is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  ASSERT_TRUE((*processes)
                  ->start_process(600, 500,
                                  "w\xc3\xa4"
                                  "chter.exe"));
  ASSERT_TRUE((*processes)->script_program(pnputil));
  // Scripted with a forward slash and run below as d:\CRASH.exe: neither the kind of slash nor the
  // case matters for the match.
  ASSERT_TRUE((*processes)->script_program({.path = "D:/crash.exe", .answer = {.signal = 11, .stderr_text = "boom"}}));
  ASSERT_TRUE((*processes)->script_program({.path = "E:\\stuck.exe", .hangs = true}));
  ASSERT_TRUE((*processes)->terminate((*processes)->find(600)->value()));

  // No save was asked for, so the changes must have reached the file as they were made, the end of
  // process 600 included.
  const auto reloaded = open();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ((*reloaded)->to_json(), (*processes)->to_json());
  EXPECT_EQ(listed(**reloaded),
            (std::vector<Listed>{{0, 0, "[System Process]"}, {4, 0, "System"}, {500, 4, "svc host.exe"}}));
  // Index 2 follows the built-in processes 0 and 4.
  EXPECT_EQ((*reloaded)->to_json()["processes"][2],
            Json::parse(R"({"pid": 500, "parentPid": 4, "imageName": "svc host.exe",
                            "access": "no_terminate"})"));
  EXPECT_EQ((*reloaded)->run({.program = "d:\\CRASH.exe"}), (RunResult{.signal = 11, .stderr_text = "boom"}));
  EXPECT_EQ(error_code((*reloaded)->terminate((*reloaded)->find(500)->value())), 5u);
  EXPECT_EQ(MachineFile::open(path_).value()->section("registry"), Json::object());
}

TEST_F(ProcessesMachineFileTest, BadSectionsAreRefusedNamingTheEntry) {
  // In the section texts a doubled backslash is JSON's escape, in the messages it is that of C++;
  // both stand for one. The last case is a duplicate because paths are compared without regard to
  // case.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"([])", "invalid type: sequence, expected struct Processes"},
      {R"({"processes": {}})", "`processes`: invalid type: map, expected a sequence"},
      {R"({"processes": [{"pid": -1, "parentPid": 0, "imageName": "a"}]})",
       "`processes`: process 0: `pid`: invalid value: integer `-1`, expected u32"},
      {R"({"processes": [{"pid": 1, "imageName": "a"}]})", "`processes`: process 0: missing field `parentPid`"},
      {R"({"processes": [{"pid": 1, "parentPid": 0}]})", "`processes`: process 0: missing field `imageName`"},
      {R"({"processes": [{"pid": 1, "parentPid": 0, "imageName": "a", "access": "some"}]})",
       "`processes`: process 0: `access`: unknown variant `some`, expected one of `full`, `no_terminate`, `none`"},
      {R"({"processes": [{"pid": 1, "parentPid": 0, "imageName": "a"},
                         {"pid": 1, "parentPid": 0, "imageName": "b"}]})",
       "`processes`: process 1: pid 1 is listed twice"},
      {R"({"programs": []})", "`programs`: invalid type: sequence, expected a map of programs by path"},
      {R"({"programs": {"tool.exe": {"exitCode": 0}}})",
       "`programs`: program \"tool.exe\": is not a drive path (C:\\...)"},
      {R"({"programs": {"C:\\a.exe": {}}})",
       "`programs`: program \"C:\\a.exe\": needs exactly one of `exitCode`, `signal` and `hangs`"},
      {R"({"programs": {"C:\\a.exe": {"exitCode": 0, "signal": 9}}})",
       "`programs`: program \"C:\\a.exe\": needs exactly one of `exitCode`, `signal` and `hangs`"},
      {R"({"programs": {"C:\\a.exe": {"exitCode": 1.5}}})",
       "`programs`: program \"C:\\a.exe\": `exitCode`: invalid type: floating point `1.5`, expected i32"},
      {R"({"programs": {"C:\\a.exe": {"hangs": false}}})",
       "`programs`: program \"C:\\a.exe\": `hangs`: invalid value: boolean `false`, expected `true`"},
      {R"({"programs": {"C:\\a.exe": {"exitCode": 0, "stdout": 1}}})",
       "`programs`: program \"C:\\a.exe\": `stdout`: invalid type: integer `1`, expected a string"},
      {R"({"programs": {"C:\\a.exe": {"exitCode": 0}, "c:\\A.EXE": {"exitCode": 1}}})",
       "`programs`: program \"c:\\A.EXE\": is listed twice"},
  };
  for (const auto& [section, error] : cases) {
    SCOPED_TRACE(section);
    // Each text becomes the machine file's processes section, whose own table is again called
    // processes, so the word may occur twice in a message.
    const auto processes = open_text(std::string(R"({"processes": )") + section + "}");
    ASSERT_FALSE(processes);
    EXPECT_THAT(processes.error(), HasSubstr("processes: "));
    EXPECT_THAT(processes.error(), HasSubstr(error));
  }
}

TEST_F(ProcessesStandinTest, StartedScriptedProgramJoinsTheProcessTable) {
  ASSERT_TRUE(processes_.script_program({.path = "C:\\Plugins\\vpncmgr.exe"}));
  auto started = processes_.start("c:\\plugins\\VPNCMGR.EXE");
  ASSERT_TRUE(started) << error_code(started);
  EXPECT_EQ(listed(processes_),
            (std::vector<Listed>{{0, 0, "[System Process]"}, {4, 0, "System"}, {(*started)->pid(), 0, "VPNCMGR.EXE"}}));
  EXPECT_EQ(error_code(processes_.start("C:\\Other\\vpncmgr.exe")), 2u);
  EXPECT_EQ(error_code(processes_.start("vpncmgr.exe")), 87u);
  EXPECT_EQ(processes_.starts(),
            (std::vector<std::string>{"c:\\plugins\\VPNCMGR.EXE", "C:\\Other\\vpncmgr.exe", "vpncmgr.exe"}));
}

}  // namespace
}  // namespace tarvelix::platform::standin
