// Real processes, as pid 1 of a PID namespace of the test's own (CTest runs
// this suite under `unshare -p -f --mount-proc`): the snapshot holds only the
// test's processes, orphans come back to the test, and ids can be chosen
// through ns_last_pid to reuse one for real.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_processes.h"
#include "platform/processes.h"
#include "support/eventually.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using namespace std::chrono_literals;
using test_support::error_code;
using test_support::TempFolder;

// Longer than the 15 bytes that Linux keeps of a process's own name.
constexpr const char* sleeper_name = "a-sleeper-with-a-long-name";

// Each test starts its sleepers through start_sleeper, which returns only once they run under
// their final name, and TearDown kills and reaps whatever is left. That matters because several
// tests compare a whole snapshot: a process left over from one test would turn up in the next test
// of the same run. Ids pushed to started_ are what TearDown ends, so a new helper that starts
// long-lived processes must record them there too.
class LinuxProcessesInPidNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so outside a namespace of its
    // own no test gets to write ns_last_pid or to try odd ids on other programs' processes.
    ASSERT_EQ(::getpid(), 1) << "these tests run as pid 1 of their own PID namespace: unshare -p -f --mount-proc";
    // The kernel's own name for this copy would be cut to "a-sleeper-with-", so a snapshot that
    // took image_name from there would fail the comparisons with the full name.
    std::filesystem::copy_file("/bin/sleep", sleeper_);
  }

  void TearDown() override {
    // An id that the test has already reaped only makes kill fail, which is ignored. The loop
    // below blocks until no child is left, so a sleeper missing from started_ would hold it up for
    // as long as 600 seconds.
    for (const pid_t pid : started_) ::kill(pid, SIGKILL);
    // Every process of the namespace is our child or was handed to us, pid 1.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }

  // Starts the sleeper as a child of the test; with `with_child` the sleeper
  // first starts a sleeper of its own, whose id `grandchild` receives.
  pid_t start_sleeper(pid_t* grandchild = nullptr) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const char* path = sleeper_.c_str();
    const pid_t pid = ::fork();
    // If exec fails the child leaves through _exit, which skips the test program's exit handlers
    // and does not flush its copied output buffers a second time.
    if (pid == 0) {
      if (grandchild) {
        // This fork comes before the outer exec. Since exec keeps a process's id, the inner
        // sleeper still has the outer one as its parent after both have changed their image.
        const pid_t inner = ::fork();
        if (inner == 0) {
          ::execl(path, sleeper_name, "600", nullptr);
          ::_exit(127);
        }
        (void)!::write(report[1], &inner, sizeof inner);
      }
      ::execl(path, sleeper_name, "600", nullptr);
      ::_exit(127);
    }
    ::close(report[1]);
    started_.push_back(pid);
    if (grandchild) {
      // Only the child knows the id its own fork returned, so it comes back through the pipe. The
      // read blocks until it is written, and so few bytes arrive in one piece.
      EXPECT_EQ(::read(report[0], grandchild, sizeof *grandchild), static_cast<ssize_t>(sizeof *grandchild));
      started_.push_back(*grandchild);
    }
    ::close(report[0]);
    wait_until_sleeping(pid);
    if (grandchild) wait_until_sleeping(*grandchild);
    return pid;
  }

  // A forked child shows the test's name until its exec is done.
  void wait_until_sleeping(pid_t pid) {
    const bool sleeping = test_support::eventually(
        [&] {
          const auto entry = processes_->find(static_cast<std::uint32_t>(pid));
          // The outer value is empty when the lookup itself failed, the inner one when there is no
          // such process; both count as not ready yet and are tried again.
          return entry && *entry && (*entry)->image_name == sleeper_name;
        },
        5s, 10ms);
    if (!sleeping) ADD_FAILURE() << "process " << pid << " did not become the sleeper";
  }

  ProcessEntry entry_of(pid_t pid) const {
    const auto entry = processes_->find(static_cast<std::uint32_t>(pid));
    EXPECT_TRUE(entry && *entry) << "no entry for " << pid;
    // A fatal assertion cannot be used in a function that returns a value, so a missing process is
    // reported above and an empty entry is returned instead of dereferencing nothing.
    return entry && *entry ? **entry : ProcessEntry{};
  }

  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or a ')', so the search runs from the end. In
    // "42 (a-sleeper-with-) S 1" the last ')' is at index 19 and the state at 21. A zombie ('Z')
    // counts as not alive, and so does a missing file, which leaves the line empty.
    const auto state = line.rfind(')');
    return state != std::string::npos && line.size() > state + 2 && line[state + 2] != 'Z';
  }

  const std::shared_ptr<Processes> processes_ = make_linux_processes();
  TempFolder folder_;
  // Built from folder_, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  const std::filesystem::path sleeper_ = folder_.path() / sleeper_name;
  std::vector<pid_t> started_;
};

TEST_F(LinuxProcessesInPidNamespaceTest, TreeIsListedWithParentsAndEndingOneLeavesTheOthers) {
  pid_t grandchild = 0;
  const pid_t parent = start_sleeper(&grandchild);
  const pid_t sibling = start_sleeper();

  const auto snapshot = processes_->snapshot();
  ASSERT_TRUE(snapshot);
  std::vector<ProcessEntry> sleepers;
  for (const auto& entry : *snapshot) {
    // The start time cannot be known beforehand and is set to 0 for the comparison. Ids, parents,
    // names and the order of the entries are still compared exactly.
    if (entry.pid != 1) sleepers.push_back({entry.pid, entry.parent_pid, entry.image_name, 0});
  }
  const auto u32 = [](pid_t pid) { return static_cast<std::uint32_t>(pid); };
  EXPECT_EQ(sleepers, (std::vector<ProcessEntry>{{u32(parent), 1, sleeper_name, 0},
                                                 {u32(grandchild), u32(parent), sleeper_name, 0},
                                                 {u32(sibling), 1, sleeper_name, 0}}));

  // Opened with a fresh entry rather than one from sleepers, whose start time was zeroed: open
  // refuses an entry whose start time does not match the process.
  auto handle = processes_->open(entry_of(parent));
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->pid(), u32(parent));
  ASSERT_TRUE((*handle)->terminate());
  EXPECT_EQ((*handle)->wait_for_exit(5s), true);
  int status = 0;
  // Waiting on the handle must not reap the child, or this call would find no status to check.
  // Only after it is the id gone from find, while the handle goes on answering that the process
  // has exited.
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_TRUE(alive(grandchild));
  EXPECT_TRUE(alive(sibling));
  EXPECT_EQ(processes_->find(u32(parent)), std::nullopt);
  // The orphan now belongs to the namespace's first process.
  EXPECT_EQ(entry_of(grandchild).parent_pid, 1u);
  EXPECT_EQ((*handle)->wait_for_exit(0ms), true);
}

TEST_F(LinuxProcessesInPidNamespaceTest, IdsThatCannotBeAProcessNeverReachASignal) {
  const pid_t sleeper = start_sleeper();
  // 2147483648 and 4294967295 are negative as a pid_t: a process group, and
  // "every process" (which from pid 1 would end the sleeper).
  for (const std::uint32_t pid : {0u, 2147483648u, 4294967295u, 32767u}) {
    SCOPED_TRACE(pid);
    // To kill, 0 would mean the caller's own process group, while 32767 is a valid id that is
    // expected to be unused here. Both calls have to refuse all four ids with the same code.
    EXPECT_EQ(error_code(processes_->open({.pid = pid})), 87u);
    EXPECT_EQ(error_code(processes_->terminate({.pid = pid})), 87u);
  }
  EXPECT_TRUE(alive(sleeper));
}

TEST_F(LinuxProcessesInPidNamespaceTest, IdReusedAfterTheSnapshotIsRefused) {
  const pid_t first = start_sleeper();
  const ProcessEntry stale = entry_of(first);
  ::kill(first, SIGKILL);
  // A killed process keeps its id until it is reaped, so without this wait the id could not be
  // handed out again.
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);
  // Start times count in ticks of 10 ms: let the next process start in a later one.
  std::this_thread::sleep_for(30ms);
  // The next process gets the number after the one written: for a first id of 7 this writes 6. The
  // temporary stream is flushed and closed at the end of the statement, before the fork. Nothing
  // else may start a process or thread in between, as it would take the id.
  std::ofstream("/proc/sys/kernel/ns_last_pid") << first - 1;
  const pid_t second = start_sleeper();
  ASSERT_EQ(second, first) << "the id was not handed out again";

  EXPECT_EQ(error_code(processes_->open(stale)), 87u);
  EXPECT_EQ(error_code(processes_->terminate(stale)), 87u);
  EXPECT_TRUE(alive(second));
  const ProcessEntry fresh = entry_of(second);
  EXPECT_NE(fresh.start_time, stale.start_time);
  // The same id is accepted with its current start time, so the refusals above came from the stale
  // entry and not from the process.
  EXPECT_TRUE(processes_->terminate(fresh));
}

TEST_F(LinuxProcessesInPidNamespaceTest, ProcessThatExitedAfterOpeningCannotBeEnded) {
  const pid_t sleeper = start_sleeper();
  const ProcessEntry entry = entry_of(sleeper);
  auto handle = processes_->open(entry);
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->wait_for_exit(20ms), false);
  ::kill(sleeper, SIGKILL);
  EXPECT_EQ((*handle)->wait_for_exit(5s), true);
  // Not yet reaped, but gone as a process: neither opened nor ended.
  EXPECT_EQ(error_code((*handle)->terminate()), 5u);
  // The zombie still holds its id and its /proc entry, yet opening it anew fails like an unknown
  // id, with 87, while the handle opened earlier answers 5.
  EXPECT_EQ(error_code(processes_->open(entry)), 87u);
}

TEST_F(LinuxProcessesInPidNamespaceTest, ExitedProcessIsNotListedBeforeItIsReaped) {
  const pid_t ended = start_sleeper();
  const pid_t running = start_sleeper();
  ::kill(ended, SIGKILL);
  // alive turns false for a zombie and for a missing entry alike; the next check makes sure that
  // it is the zombie this test needs.
  ASSERT_TRUE(test_support::eventually([&] { return !alive(ended); }));
  ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(ended))) << "reaped too early";

  const auto snapshot = processes_->snapshot();
  ASSERT_TRUE(snapshot);
  std::vector<std::uint32_t> pids;
  for (const auto& entry : *snapshot) pids.push_back(entry.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, static_cast<std::uint32_t>(running)}));
  EXPECT_EQ(processes_->find(static_cast<std::uint32_t>(ended)), std::nullopt);
}

struct RunCase {
  const char* name;
  RunRequest request;
  // Compared as a whole, so a member that a case leaves out must have its default: the signal case
  // also demands empty outputs and no timeout.
  RunResult expected;
};

TEST_F(LinuxProcessesInPidNamespaceTest, RunCapturesOutputExitCodeAndSignal) {
  // 1 << 20 is 1048576 bytes, 16 times the usual 65536 of a Linux pipe. Writing all of it before
  // reading would leave cat stuck on its full output and the writer stuck on cat's full input.
  // With /bin/true the pipe breaks halfway, which must not fail the run.
  const std::string big_input(1 << 20, 'x');
  const std::vector<RunCase> cases{
      {"exit code and both outputs",
       {.program = "/bin/sh", .arguments = {"-c", "printf out; printf err >&2; exit 3"}},
       {.exit_code = 3, .stdout_text = "out", .stderr_text = "err"}},
      {"arguments reach the program as they are, no shell",
       {.program = "/usr/bin/printf", .arguments = {"%s|", "a b", "$HOME", ";", "*", ""}},
       {.exit_code = 0, .stdout_text = "a b|$HOME|;|*||"}},
      {"ended by a signal", {.program = "/bin/sh", .arguments = {"-c", "kill -s TERM $$"}}, {.signal = SIGTERM}},
      {"input text",
       {.program = "/bin/cat", .stdin_text = "line one\nline two"},
       {.exit_code = 0, .stdout_text = "line one\nline two"}},
      {"no input", {.program = "/bin/cat", .time_limit = 10s}, {.exit_code = 0}},
      {"input larger than a pipe while the output is read",
       {.program = "/bin/cat", .stdin_text = big_input, .time_limit = 60s},
       {.exit_code = 0, .stdout_text = big_input}},
      {"input that the program never reads", {.program = "/bin/true", .stdin_text = big_input}, {.exit_code = 0}},
  };
  for (const auto& run_case : cases) {
    SCOPED_TRACE(run_case.name);
    const auto result = processes_->run(run_case.request);
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(*result, run_case.expected);
  }
}

TEST_F(LinuxProcessesInPidNamespaceTest, ProgramPastItsTimeLimitIsKilledWithWhatItStarted) {
  const auto result = processes_->run({
      .program = "/bin/sh",
      .arguments = {"-c", "/bin/sleep 600 & printf started; wait"},
      .time_limit = 300ms,
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (RunResult{.signal = SIGKILL, .timed_out = true, .stdout_text = "started"}));
  // The background sleeper held the output open; it was killed with the
  // program (on a busy machine it may take a moment to die).
  const auto snapshot = processes_->snapshot();
  ASSERT_TRUE(snapshot);
  for (const auto& entry : *snapshot) {
    // The fixture started nothing in this test, so any entry besides pid 1 comes from the program
    // that was run.
    if (entry.pid != 1) {
      EXPECT_TRUE(test_support::eventually([&] { return !alive(static_cast<pid_t>(entry.pid)); })) << entry.image_name;
    }
  }
}

TEST_F(LinuxProcessesInPidNamespaceTest, RunStartsOnlyAnAbsolutePathThatIsAProgram) {
  // The explicit lengths 11 and 3 keep the NUL bytes inside the strings. Passed on as C strings
  // they would be cut there, and /bin/true would start as if nothing were wrong.
  const std::vector<std::pair<RunRequest, std::uint32_t>> cases{
      {{.program = "sleep"}, 87},
      {{.program = "./sleep"}, 87},
      {{.program = ""}, 87},
      {{.program = std::string("/bin/true\0x", 11)}, 87},
      {{.program = "/bin/echo", .arguments = {std::string("a\0b", 3)}}, 87},
      {{.program = "/no/such/program"}, 2},
      {{.program = "/bin/true/inside"}, 3},
      {{.program = "/tmp"}, 5},
      {{.program = folder_.path() / "not-a-program.txt"}, 193},
  };
  test_support::write_file(folder_.path() / "not-a-program.txt", "hello\n");
  // With the execute permission set, the refusal has to come from the file's content and not from
  // its mode.
  std::filesystem::permissions(folder_.path() / "not-a-program.txt", std::filesystem::perms::owner_all);
  for (const auto& [request, code] : cases) {
    SCOPED_TRACE(request.program);
    EXPECT_EQ(error_code(processes_->run(request)), code);
  }
}

TEST_F(LinuxProcessesInPidNamespaceTest, StartedProgramRunsOnItsOwnWithNullStreamsAndIsReaped) {
  const auto program = folder_.path() / "report-streams";
  const auto report = folder_.path() / "streams.txt";
  // Inside $(...) the shell's $$ is still the main shell's id, so the links read are the program's
  // own streams and not the pipe of the substitution. The report is written before exec, and exec
  // keeps the id that the test watches.
  test_support::write_file(
      program, "#!/bin/sh\nstreams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\necho \"$streams\" > " +
                   report.string() + "\nexec /bin/sleep 0.3\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  auto started = processes_->start(program.string());
  ASSERT_TRUE(started) << error_code(started);
  const auto pid = static_cast<pid_t>((*started)->pid());
  started->reset();  // letting go does not end it
  EXPECT_TRUE(alive(pid));
  // An ended process leaves /proc only when it is reaped, and the test makes no waitpid call here,
  // so the reaping has to happen behind start even though the handle was let go.
  EXPECT_TRUE(test_support::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 10s))
      << "the ended program was not reaped";
  EXPECT_EQ(test_support::read_file(report), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(LinuxProcessesInPidNamespaceTest, StartedProgramTellsItsExitCodeAndCanBeEndedWithOne) {
  const auto program = folder_.path() / "exit-with";
  // One script serves both halves: without a file "exit-with.code" beside it, it sleeps; once the
  // test has written "3" there, it exits with 3.
  test_support::write_file(program,
                           "#!/bin/sh\n[ -f \"$0.code\" ] && exit \"$(cat \"$0.code\")\"\nexec /bin/sleep 30\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  // Runs: no code yet; ended with 1 by terminate; a second terminate is no failure.
  auto sleeper = processes_->start(program.string());
  ASSERT_TRUE(sleeper) << error_code(sleeper);
  EXPECT_EQ((*sleeper)->exit_code().value(), std::optional<std::uint32_t>());
  ASSERT_TRUE((*sleeper)->terminate(1));
  ASSERT_TRUE((*sleeper)->wait());
  // A signal carries no exit code, so the 1 given to terminate has to be remembered for this
  // answer.
  EXPECT_EQ((*sleeper)->exit_code().value(), std::optional<std::uint32_t>(1));
  EXPECT_TRUE((*sleeper)->terminate(1));

  // Ends by itself with its own code, which a later terminate keeps.
  test_support::write_file(folder_.path() / "exit-with.code", "3\n");
  auto quitter = processes_->start(program.string());
  ASSERT_TRUE(quitter) << error_code(quitter);
  ASSERT_TRUE((*quitter)->wait());
  EXPECT_TRUE((*quitter)->terminate(1));
  EXPECT_EQ((*quitter)->exit_code().value(), std::optional<std::uint32_t>(3));
}

TEST_F(LinuxProcessesInPidNamespaceTest, StartTakesOnlyAnAbsolutePathThatIsAProgram) {
  // A Windows path with a drive letter does not begin with '/', so here it is refused as not
  // absolute, just like a bare name; an absolute path with no file behind it gets 2, as with run.
  for (const auto& [program, code] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"sleep", 87}, {"C:\\Plugins\\vpncmgr.exe", 87}, {"", 87}, {"/no/such/program", 2}}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(error_code(processes_->start(program)), code);
  }
}

}  // namespace
}  // namespace tarvelix::platform
