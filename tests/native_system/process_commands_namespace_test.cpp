// The process commands over this machine's real processes, as pid 1 of a
// PID namespace of their own (unshare -p -f --mount-proc): a tree of
// sleeping children is found, listed in capitals and killed as a tree while
// an unrelated sleeper survives.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/linux_processes.h"
#include "platform/platform.h"
#include "support/eventually.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using namespace std::chrono_literals;
using test_support::Host;
using test_support::HostOptions;

constexpr const char* sleeper_name = "tree-sleeper";

HostOptions real_processes() {
  HostOptions options;
  options.seed = [](platform::TestPlatform& platform) { platform.replace(platform::make_linux_processes()); };
  return options;
}

Json info(std::uint32_t pid, std::uint32_t parent) {
  return {{"imageName", sleeper_name}, {"pid", pid}, {"parentPid", parent}};
}

class ProcessCommandsInPidNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getpid(), 1) << "run as pid 1 of a PID namespace: unshare -p -f --mount-proc";
    std::filesystem::copy_file("/bin/sleep", sleeper_);
  }

  void TearDown() override {
    for (const pid_t pid : started_) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // A sleeper child of the test; with `children` it first starts that many
  // sleepers of its own, whose ids go into `grandchildren`.
  std::uint32_t start_sleeper(int children = 0, std::vector<std::uint32_t>* grandchildren = nullptr) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const auto path = sleeper_.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < children; ++i) {
        const pid_t inner = ::fork();
        if (inner == 0) {
          ::execl(path.c_str(), sleeper_name, "600", nullptr);
          ::_exit(127);
        }
        (void)!::write(report[1], &inner, sizeof inner);
      }
      ::execl(path.c_str(), sleeper_name, "600", nullptr);
      ::_exit(127);
    }
    ::close(report[1]);
    started_.push_back(pid);
    for (int i = 0; i < children; ++i) {
      pid_t inner = 0;
      EXPECT_EQ(::read(report[0], &inner, sizeof inner), static_cast<ssize_t>(sizeof inner));
      started_.push_back(inner);
      grandchildren->push_back(static_cast<std::uint32_t>(inner));
      wait_until_sleeping(static_cast<std::uint32_t>(inner));
    }
    ::close(report[0]);
    wait_until_sleeping(static_cast<std::uint32_t>(pid));
    return static_cast<std::uint32_t>(pid);
  }

  void wait_until_sleeping(std::uint32_t pid) {
    ASSERT_TRUE(test_support::eventually(
        [&] {
          return host.call("native_find_process_by_pid", {{"pid", pid}}).value("ok", Json()).value("imageName", "") ==
                 sleeper_name;
        },
        5s, 10ms));
  }

  Host host{real_processes()};
  test_support::TempFolder folder_;
  const std::filesystem::path sleeper_ = folder_.path() / sleeper_name;
  std::vector<pid_t> started_;
};

TEST_F(ProcessCommandsInPidNamespaceTest, SleepersAreFoundListedAndKilled) {
  const auto first = start_sleeper();
  const auto second = start_sleeper();
  EXPECT_EQ(host.call("native_find_process_by_pid", {{"pid", first}}), Json({{"ok", info(first, 1)}}));
  EXPECT_EQ(host.call("native_find_process_by_pid", {{"pid", 4294967295u}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", "TREE-SLEEPER"}}),
            Json({{"ok", Json::array({info(first, 1), info(second, 1)})}}));

  EXPECT_EQ(
      host.call("native_kill_process_tree_by_pid", {{"pid", second}}),
      Json({{"ok",
             {{"code", 0}, {"signal", nullptr}, {"stdout", "SUCCESS: terminated 1 processes.\r\n"}, {"stderr", ""}}}}));
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(second), &status, 0), static_cast<pid_t>(second));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(::waitpid(static_cast<pid_t>(first), &status, WNOHANG), 0) << "the other sleeper lives on";

  EXPECT_EQ(
      host.call("native_kill_processes_by_image_name", {{"imageName", "tree-sleeper"}}),
      Json({{"ok",
             {{"code", 0}, {"signal", nullptr}, {"stdout", "SUCCESS: terminated 1 processes.\r\n"}, {"stderr", ""}}}}));
  ASSERT_EQ(::waitpid(static_cast<pid_t>(first), &status, 0), static_cast<pid_t>(first));
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", first}}),
            Json({{"ok",
                   {{"code", 1168},
                    {"signal", nullptr},
                    {"stdout", ""},
                    {"stderr", "process " + std::to_string(first) + " not found"}}}}));
}

TEST_F(ProcessCommandsInPidNamespaceTest, ATreeEndsWholeWhileAnUnrelatedSleeperLives) {
  std::vector<std::uint32_t> children;
  const auto root = start_sleeper(2, &children);
  const auto unrelated = start_sleeper();
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", "Tree-Sleeper"}}),
            Json({{"ok", Json::array(
                             {info(root, 1), info(children[0], root), info(children[1], root), info(unrelated, 1)})}}));
  EXPECT_EQ(
      host.call("native_kill_process_tree_by_pid", {{"pid", root}}),
      Json({{"ok",
             {{"code", 0}, {"signal", nullptr}, {"stdout", "SUCCESS: terminated 3 processes.\r\n"}, {"stderr", ""}}}}));
  // The ended sleepers are zombies until their reaper, the test, waits for them.
  for (const auto pid : {root, children[0], children[1]}) {
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, 0), static_cast<pid_t>(pid));
  }
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", sleeper_name}}),
            Json({{"ok", Json::array({info(unrelated, 1)})}}));
}

TEST_F(ProcessCommandsInPidNamespaceTest, ProcessOneIsRefusedAndEveryProcessLivesOn) {
  std::vector<std::uint32_t> children;
  const auto root = start_sleeper(1, &children);
  const auto own_image = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const Json refused = {{"ok",
                         {{"code", 5},
                          {"signal", nullptr},
                          {"stdout", ""},
                          {"stderr", "failed to open process 1: Access is denied. (0x80070005)"}}}};
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", 1}}), refused);
  EXPECT_EQ(host.call("native_kill_processes_by_image_name", {{"imageName", own_image}}), refused);
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", sleeper_name}}),
            Json({{"ok", Json::array({info(root, 1), info(children[0], root)})}}));
}

// Reaps what has ended; true once the test is the namespace's only process.
bool only_the_test_is_left() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name != "1" && name.find_first_not_of("0123456789") == std::string::npos) return false;
  }
  return true;
}

constexpr const char* kill_tree_variable = "TARVELIX_TEST_KILL_TREE_OF";

// A host whose own parent's tree is killed: two sleepers, then a host that
// is this very test program, started for KillingHostHelper alone. Walked
// backwards the host would come before its parent; it must end last, so
// that its parent ends too.
TEST_F(ProcessCommandsInPidNamespaceTest, AHostInTheTreeEndsAfterAllTheRest) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto script = std::string("\"$1\" 600 & \"$1\" 600 & ") + kill_tree_variable + "=$$ TMPDIR=\"$2\" " +
                      "\"$0\" --gtest_filter=KillingHostHelper.* >/dev/null 2>&1 & wait";
  const auto sleeper = sleeper_.string();
  const auto temp = folder_.path().string();
  const pid_t parent = ::fork();
  if (parent == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), self.c_str(), sleeper.c_str(), temp.c_str(), nullptr);
    ::_exit(127);
  }
  started_.push_back(parent);
  int status = 0;
  ASSERT_TRUE(test_support::eventually([&] { return ::waitpid(parent, &status, WNOHANG) == parent; }, 60s, 20ms))
      << "the host's parent lives on";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(test_support::eventually(only_the_test_is_left, 10s, 20ms));
}

// Not a test of its own: the host that the test above starts in a tree.
TEST(KillingHostHelper, EndsTheTreeItIsToldOf) {
  const char* root = std::getenv(kill_tree_variable);
  if (root == nullptr) GTEST_SKIP() << "started only by AHostInTheTreeEndsAfterAllTheRest";
  Host host(real_processes());
  host.call("native_kill_process_tree_by_pid", {{"pid", std::stoul(root)}});
  ADD_FAILURE() << "the host answered: it was not ended";
}

TEST_F(ProcessCommandsInPidNamespaceTest, AnEndedSleeperNotYetReapedIsNotRunning) {
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  const auto ended = start_sleeper();
  ::kill(static_cast<pid_t>(ended), SIGKILL);
  const auto stat = "/proc/" + std::to_string(ended) + "/stat";
  ASSERT_TRUE(test_support::eventually(
      [&] {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        return line.find(") Z ") != std::string::npos;
      },
      5s, 10ms))
      << "the sleeper did not become a zombie";

  EXPECT_EQ(host.call("native_find_process_by_pid", {{"pid", ended}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", sleeper_name}}),
            Json({{"ok", Json::array()}}));
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", ended}}),
            Json({{"ok",
                   {{"code", 1168},
                    {"signal", nullptr},
                    {"stdout", ""},
                    {"stderr", "process " + std::to_string(ended) + " not found"}}}}));
  EXPECT_EQ(
      host.call("native_kill_processes_by_image_name", {{"imageName", sleeper_name}}),
      Json({{"ok",
             {{"code", 128}, {"signal", nullptr}, {"stdout", ""}, {"stderr", "no matching process is running"}}}}));
  for (const char* command : {"native_kill_process_tree_by_pid", "native_kill_processes_by_image_name"}) {
    const auto finished = host.records("native." + std::string(command) + ".finished", 1);
    ASSERT_EQ(finished.size(), 1u) << command;
    const auto fields = logstore::RecordJson::parse(finished[0].value("details_json", "{}"));
    EXPECT_EQ(fields["outcome"], "skipped") << command;
    EXPECT_EQ(fields["reason"], "process_not_running") << command;
  }
}

}  // namespace
}  // namespace tarvelix::native_system
