// The process commands through the in-process host over the stand-in
// process table and desktop: exact answers, texts and records, the walk's
// order and the parent-id reuse that must not widen a tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/processes_standin.h"
#include "platform/standin/top_level_windows_standin.h"
#include "support/eventually.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using platform::TopLevelWindow;
using platform::standin::ProcessAccess;
using platform::standin::ProcessesStandin;
using platform::standin::TopLevelWindowsStandin;
using test_support::Host;
using test_support::HostOptions;

// A kill that fails still answers under "ok": the failure shows in "code" and the stderr text, so
// an expected refusal is built here just like a success. "signal" is null either way.
Json output(std::int32_t code, std::string stdout_text, std::string stderr_text) {
  return {
      {"ok",
       {{"code", code}, {"signal", nullptr}, {"stdout", std::move(stdout_text)}, {"stderr", std::move(stderr_text)}}}};
}

// One process as the find and list commands answer it. The image name is compared with its letter
// case as started, whatever spelling the caller searched for.
Json info(std::string image, std::uint32_t pid, std::uint32_t parent) {
  return {{"imageName", std::move(image)}, {"pid", pid}, {"parentPid", parent}};
}

class ProcessCommandsTest : public ::testing::Test {
 protected:
  ProcessesStandin& processes() { return *host.standins().processes; }
  TopLevelWindowsStandin& windows() { return *host.standins().windows; }

  // The assertion ends this helper alone, not the test that called it: a refused start marks the
  // test failed, and the test body runs on with that process absent.
  void start(std::uint32_t pid, std::uint32_t parent, std::string image, ProcessAccess access = ProcessAccess::full) {
    ASSERT_TRUE(processes().start_process(pid, parent, std::move(image), access));
  }

  // Gives the ids in snapshot order, which is not numeric: a process 1 started by a test comes
  // after 4. Ids 0 and 4 are in the table without any test starting them, so they lead each
  // expected list.
  std::vector<std::uint32_t> running() {
    std::vector<std::uint32_t> pids;
    // The named local keeps the entries alive for the whole loop, and value() throws should the
    // snapshot have failed.
    const auto snapshot = processes().snapshot();
    for (const auto& entry : snapshot.value()) pids.push_back(entry.pid);
    return pids;
  }

  // GoogleTest builds a new fixture for each test, so the process table starts afresh and tests
  // can use the same ids.
  Host host;
};

TEST_F(ProcessCommandsTest, FindAndListAnswerSnapshotEntries) {
  start(100, 4, "Tool.exe");
  start(200, 100, "tool.exe");
  start(300, 100, "tool");
  EXPECT_EQ(host.call("native_find_process_by_pid", {{"pid", 200}}), Json({{"ok", info("tool.exe", 200, 100)}}));
  // Id 0 is an ordinary entry to the find command, with itself as parent, and not an invalid
  // argument.
  EXPECT_EQ(host.call("native_find_process_by_pid", {{"pid", 0}}), Json({{"ok", info("[System Process]", 0, 0)}}));
  // The largest 32-bit id passes through unchanged, and an id that nobody holds is a null answer
  // rather than an error.
  EXPECT_EQ(host.call("native_find_process_by_pid", {{"pid", 4294967295u}}), Json({{"ok", nullptr}}));
  // ASCII case is ignored, so both spellings match, and the answer keeps snapshot order. Process
  // 300 stays out because its name has no extension.
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", "TOOL.EXE"}}),
            Json({{"ok", Json::array({info("Tool.exe", 100, 4), info("tool.exe", 200, 100)})}}));
  // Apart from case the whole name must match: no prefixes, no trimming of blanks, no added
  // ".exe", and an empty name finds nothing. "TOOL" therefore finds 300 and neither of the two
  // tool.exe processes.
  for (const char* wanted : {"tool.ex", " tool.exe", "tool.exe ", "", "TOOL"}) {
    SCOPED_TRACE(wanted);
    const auto expected = std::string(wanted) == "TOOL" ? Json::array({info("tool", 300, 100)}) : Json::array();
    EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", wanted}}), Json({{"ok", expected}}));
  }
}

TEST_F(ProcessCommandsTest, NonAsciiLettersAreComparedExactly) {
  // The capital letter outside ASCII is the point of this name: the two searches below differ in
  // whether they repeat it exactly.
  start(100, 4, "Über.exe");
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", "über.exe"}}),
            Json({{"ok", Json::array()}}));
  // The first letter is the same here and the remaining letters differ in ASCII case alone, so
  // this spelling matches where the lower-case one did not.
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", "ÜBER.EXE"}}),
            Json({{"ok", Json::array({info("Über.exe", 100, 4)})}}));
}

TEST_F(ProcessCommandsTest, TreeEndsDescendantsFirstAndLeavesOthers) {
  // The tree under 10 is 20 and 30, with 40 below 20. Process 50 shares the parent 4 with the
  // root, so it shows that a walk goes down and not sideways.
  start(10, 4, "root.exe");
  start(20, 10, "a.exe");
  start(30, 10, "b.exe");
  start(40, 20, "c.exe");
  start(50, 4, "other.exe");
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 10}}),
            output(0, "SUCCESS: terminated 4 processes.\r\n", ""));
  // Four were ended: 10, 20, 30 and 40. The root's parent 4 and its sibling 50 remain.
  EXPECT_EQ(running(), (std::vector<std::uint32_t>{0, 4, 50}));
  // A process without children is a tree of one. The text keeps the plural "processes" for a count
  // of 1.
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 50}}),
            output(0, "SUCCESS: terminated 1 processes.\r\n", ""));
  // A missing root gives code 1168 with the text on stderr. This id is above the signed 32-bit
  // range and must be printed unsigned.
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 4294967295u}}),
            output(1168, "", "process 4294967295 not found"));
}

TEST_F(ProcessCommandsTest, AReusedParentIdAdoptsNoOlderProcess) {
  start(10, 4, "old.exe");
  start(20, 10, "orphan.exe");
  // The exit leaves process 20 running with 10 still recorded as its parent, which is the stale
  // link the test needs.
  ASSERT_TRUE(processes().exit_process(10));
  start(10, 4, "new.exe");  // the id again, started after the orphan
  start(30, 10, "child.exe");
  // The two are the new 10 and its child 30. Process 20 also names 10 as parent but started before
  // the present 10, so it cannot be its child and survives.
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 10}}),
            output(0, "SUCCESS: terminated 2 processes.\r\n", ""));
  EXPECT_EQ(running(), (std::vector<std::uint32_t>{0, 4, 20}));
}

TEST_F(ProcessCommandsTest, ByImageNameEndsEachProcessOnceAndReportsTheFirstFailure) {
  // Process 20 matches the name and is also a descendant of 10, so it is reached in two ways but
  // must count once. Processes 30 and 40 have other names and belong to the set as descendants.
  start(10, 4, "tool.exe");
  start(20, 10, "TOOL.EXE");
  start(30, 20, "guard.exe", ProcessAccess::none);
  start(40, 30, "helper.exe", ProcessAccess::no_terminate);
  // Ending runs from the deepest process up: 40 fails first, then 30, and after that 20 and 10
  // succeed. Hence the count of 2, and an error that names 40 and not 30. A failure does not stop
  // the remaining terminations.
  EXPECT_EQ(host.call("native_kill_processes_by_image_name", {{"imageName", "Tool.exe"}}),
            output(5, "",
                   "terminated 2 processes, but at least one termination failed: "
                   "failed to terminate process 40: Access is denied. (0x80070005)"));
  EXPECT_EQ(running(), (std::vector<std::uint32_t>{0, 4, 30, 40}));
  // With nothing ended, the answer is the bare first failure, without the "terminated N processes"
  // opening.
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 30}}),
            output(5, "", "failed to terminate process 40: Access is denied. (0x80070005)"));
  // Both matching processes are gone by now. An unmatched image name has its own code, 128, unlike
  // the 1168 for a missing id.
  EXPECT_EQ(host.call("native_kill_processes_by_image_name", {{"imageName", "tool.exe"}}),
            output(128, "", "no matching process is running"));
}

TEST_F(ProcessCommandsTest, ASetHoldingProcessOneIsRefusedWhole) {
  // The tests here that read records first report the page ready and wait for the store, so that
  // the records can be read back.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  start(1, 0, "init");
  start(10, 1, "tool.exe");
  // This second "init" could be ended by itself. It is there to show that it survives when the
  // name search also brings in process 1.
  start(20, 10, "init");
  // The same answer serves both commands, since the set of each holds process 1: as the root in
  // the first call, as a name match in the second.
  const auto refused = output(5, "", "failed to open process 1: Access is denied. (0x80070005)");
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 1}}), refused);
  EXPECT_EQ(host.call("native_kill_processes_by_image_name", {{"imageName", "INIT"}}), refused);
  // Processes 10 and 20 still run, so the refusal comes before anything is ended, although
  // descendants would otherwise go first.
  EXPECT_EQ(running(), (std::vector<std::uint32_t>{0, 4, 1, 10, 20}));
  for (const char* command : {"native_kill_process_tree_by_pid", "native_kill_processes_by_image_name"}) {
    const auto finished = host.records("native." + std::string(command) + ".finished", 1);
    ASSERT_EQ(finished.size(), 1u) << command;
    EXPECT_EQ(finished[0]["level"], "error") << command;
    // The details are JSON kept as text inside the record, so they need a parse of their own. The
    // fallback lets a record without them fail on the comparison below instead of on the parse.
    const auto fields = logstore::RecordJson::parse(finished[0].value("details_json", "{}"));
    EXPECT_EQ(fields["outcome"], "failed") << command;
    EXPECT_EQ(fields["error"], "failed to open process 1: Access is denied. (0x80070005)") << command;
  }
  // Below process 1 a tree ends as usual.
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 10}}),
            output(0, "SUCCESS: terminated 2 processes.\r\n", ""));
}

// The stand-in's processes as a host that is one of them sees them: the
// processes opened for ending are noted in order.
class HostAmongProcesses final : public platform::Processes {
 public:
  // Takes the table to forward to and the id that the host is to find as its own.
  HostAmongProcesses(std::shared_ptr<platform::Processes> machine, std::uint32_t host)
      : machine_(std::move(machine)), host_(host) {}

  std::expected<std::vector<platform::ProcessEntry>, platform::WindowsError> snapshot() const override {
    return machine_->snapshot();
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, platform::WindowsError> open(
      const platform::ProcessEntry& entry) override {
    // Noted before the call is passed on, so an open that fails would be listed as well.
    opened.push_back(entry.pid);
    return machine_->open(entry);
  }
  std::expected<platform::RunResult, platform::WindowsError> run(const platform::RunRequest& request) override {
    return machine_->run(request);
  }
  std::expected<std::unique_ptr<platform::StartedProcess>, platform::WindowsError> start(
      const std::string& program) override {
    return machine_->start(program);
  }
  // This answer is what makes one entry of the table the host itself; the other methods pass their
  // calls to the wrapped table.
  std::optional<std::uint32_t> own_pid() const override { return host_; }

  std::vector<std::uint32_t> opened;

 private:
  const std::shared_ptr<platform::Processes> machine_;
  const std::uint32_t host_;
};

TEST_F(ProcessCommandsTest, TheHostEndsAfterEveryOtherProcessOfTheCall) {
  // The host 20 is given both a parent and a child in the tree, so ending it last means that its
  // parent 10 has to go before it.
  start(10, 4, "agent.exe");
  start(20, 10, "tarvelix.exe");  // the host
  start(30, 10, "a.exe");
  start(40, 20, "b.exe");
  start(50, 10, "c.exe");
  start(70, 4, "tool.exe");
  start(80, 4, "TOOL.EXE");  // the host once more, in the second call
  start(90, 80, "d.exe");
  // Kept so that the second wrapper can be put around the plain table, and the table put back at
  // the end.
  const auto machine = host.platform().processes;
  auto seen = std::make_shared<HostAmongProcesses>(machine, 20);
  host.platform().wrap(&platform::Platform::processes, seen);
  // The walk from 10 is 10, 50, 30, 20, 40; backwards the host would be second.
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 10}}),
            output(0, "SUCCESS: terminated 5 processes.\r\n", ""));
  // Backwards the walk is 40, 20, 30, 50, 10. Taking 20 out and placing it last gives this order,
  // with the rest unchanged.
  EXPECT_EQ(seen->opened, (std::vector<std::uint32_t>{40, 30, 50, 10, 20}));

  // A new wrapper around the same table starts with an empty list and reports 80 as the host.
  seen = std::make_shared<HostAmongProcesses>(machine, 80);
  host.platform().wrap(&platform::Platform::processes, seen);
  EXPECT_EQ(host.call("native_kill_processes_by_image_name", {{"imageName", "tool.exe"}}),
            output(0, "SUCCESS: terminated 3 processes.\r\n", ""));
  // The set is 70, 80 and the child 90. Backwards that is 90, 80, 70, and the host 80 moves behind
  // 70.
  EXPECT_EQ(seen->opened, (std::vector<std::uint32_t>{90, 70, 80}));
  host.platform().replace(machine);
  EXPECT_EQ(running(), (std::vector<std::uint32_t>{0, 4}));
}

TEST_F(ProcessCommandsTest, KillsWriteTheirTimingRecordAndOutcome) {
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  start(10, 4, "tool.exe");
  host.call("native_kill_processes_by_image_name", {{"imageName", "Tool.exe"}});
  // No process has id 77. The call still has to write a timing record, with code 1168.
  host.call("native_kill_process_tree_by_pid", {{"pid", 77}});
  std::vector<logstore::RecordJson> image, tree;
  // Polls until both records can be read. Both lists are fetched anew on each try, so the checks
  // below use the last fetch.
  ASSERT_TRUE(test_support::eventually([&] {
    image = host.records("native.native_system.native.system.kill.processes.image.code.elapsed.ms");
    tree = host.records("native.native_system.native.system.kill.process.tree.pid.code.elapsed.ms");
    return image.size() == 1 && tree.size() == 1;
  }));
  // The comparison stops at "elapsed=" because the measured time differs between runs. The image
  // is spelled as the caller gave it, not as the process was started.
  EXPECT_TRUE(image[0]["message"].get<std::string>().starts_with(
      "[NATIVE_SYSTEM] kill processes image=Tool.exe code=0 elapsed="));
  EXPECT_TRUE(
      tree[0]["message"].get<std::string>().starts_with("[NATIVE_SYSTEM] kill process tree pid=77 code=1168 elapsed="));
  EXPECT_EQ(image[0]["level"], "info");
  EXPECT_EQ(image[0]["module"], "app::native_system");

  // Nothing to end is a skip, not a failure.
  host.call("native_kill_processes_by_image_name", {{"imageName", "Tool.exe"}});
  // Reduces each finished record to the three fields compared here. A record without a reason
  // yields an empty one, so successes and skips have the same shape.
  const auto outcome = [&](const std::string& command, std::size_t count) {
    std::vector<logstore::RecordJson> found;
    for (const auto& record : host.records("native." + command + ".finished", count)) {
      const auto fields = logstore::RecordJson::parse(record.value("details_json", "{}"));
      found.push_back(
          {{"outcome", fields["outcome"]}, {"reason", fields.value("reason", "")}, {"code", fields["code"]}});
    }
    return found;
  };
  EXPECT_EQ(
      outcome("native_kill_processes_by_image_name", 2),
      (std::vector<logstore::RecordJson>{{{"outcome", "success"}, {"reason", ""}, {"code", 0}},
                                         {{"outcome", "skipped"}, {"reason", "process_not_running"}, {"code", 128}}}));
  EXPECT_EQ(
      outcome("native_kill_process_tree_by_pid", 1),
      (std::vector<logstore::RecordJson>{{{"outcome", "skipped"}, {"reason", "process_not_running"}, {"code", 1168}}}));
}

TEST_F(ProcessCommandsTest, VisibleWindowCheck) {
  // One unit more than a 256-unit buffer can hold beside its terminating zero, so the name is cut
  // to 255 units when read.
  const std::u16string long_class(256, u'W');
  // Process 7 has the wanted class on a hidden window and a visible window of another class. Both
  // conditions must hold for one and the same window, so these two must not add up to a match.
  windows().open_window({.pid = 7, .visible = false, .class_name = u"Main"});
  windows().open_window({.pid = 8, .visible = true, .class_name = u"Main"});
  windows().open_window({.pid = 7, .visible = true, .class_name = u"Other"});
  // Process 9 has two visible windows, and each class must be found, so a search that stops at a
  // process's first window would fail one of the checks.
  windows().open_window({.pid = 9, .visible = true, .class_name = u"Main"});
  windows().open_window({.pid = 9, .visible = true, .class_name = u"Last"});
  windows().open_window({.pid = 10, .visible = true, .class_name = long_class});
  const auto check = [&](std::uint32_t pid, std::string class_name) {
    return host.call("native_process_has_visible_window", {{"pid", pid}, {"className", std::move(class_name)}});
  };
  EXPECT_EQ(check(7, "Main"), Json({{"ok", false}}));   // hidden, or another class
  EXPECT_EQ(check(7, "other"), Json({{"ok", false}}));  // case differs
  EXPECT_EQ(check(9, "Main"), Json({{"ok", true}}));
  EXPECT_EQ(check(9, "Last"), Json({{"ok", true}}));
  EXPECT_EQ(check(10, std::string(255, 'W')), Json({{"ok", true}}));  // what the 256-unit buffer keeps
  // A class name of 256 units is refused as a query, although a window was opened with just that
  // name.
  EXPECT_EQ(check(10, std::string(256, 'W')), Json({{"err", "Invalid window query"}}));
  EXPECT_EQ(check(0, "Main"), Json({{"err", "Invalid window query"}}));
  EXPECT_EQ(check(9, ""), Json({{"err", "Invalid window query"}}));
  // From here the window listing fails. The bad id still gets the query error, which shows that
  // arguments are checked before the listing; the valid query gets the system's error text.
  windows().fail_listing(platform::windows_errors::access_denied);
  EXPECT_EQ(check(0, "Main"), Json({{"err", "Invalid window query"}}));
  EXPECT_EQ(check(9, "Main"), Json({{"err", "Access is denied. (0x80070005)"}}));
}

}  // namespace
}  // namespace tarvelix::native_system
