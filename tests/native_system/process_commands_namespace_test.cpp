// The process commands over this machine's real processes, as pid 1 of a
// PID namespace of their own (unshare -p -f --mount-proc): a tree of
// sleeping children is found, listed in capitals and killed as a tree while
// an unrelated sleeper survives.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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
  options.seed = [](platform::Platform& platform) { platform.processes = platform::make_linux_processes(); };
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
    ASSERT_TRUE(test_support::eventually([&] {
      return host.call("native_find_process_by_pid", {{"pid", pid}}).value("ok", Json()).value("imageName", "") ==
             sleeper_name;
    }, 5s, 10ms));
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

  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", second}}),
            Json({{"ok", {{"code", 0}, {"signal", nullptr}, {"stdout", "SUCCESS: terminated 1 processes.\r\n"}, {"stderr", ""}}}}));
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(second), &status, 0), static_cast<pid_t>(second));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(::waitpid(static_cast<pid_t>(first), &status, WNOHANG), 0) << "the other sleeper lives on";

  EXPECT_EQ(host.call("native_kill_processes_by_image_name", {{"imageName", "tree-sleeper"}}),
            Json({{"ok", {{"code", 0}, {"signal", nullptr}, {"stdout", "SUCCESS: terminated 1 processes.\r\n"}, {"stderr", ""}}}}));
  ASSERT_EQ(::waitpid(static_cast<pid_t>(first), &status, 0), static_cast<pid_t>(first));
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", first}}),
            Json({{"ok", {{"code", 1168}, {"signal", nullptr}, {"stdout", ""}, {"stderr", "process " + std::to_string(first) + " not found"}}}}));
}

TEST_F(ProcessCommandsInPidNamespaceTest, ATreeEndsWholeWhileAnUnrelatedSleeperLives) {
  std::vector<std::uint32_t> children;
  const auto root = start_sleeper(2, &children);
  const auto unrelated = start_sleeper();
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", "Tree-Sleeper"}}),
            Json({{"ok", Json::array({info(root, 1), info(children[0], root), info(children[1], root),
                                      info(unrelated, 1)})}}));
  EXPECT_EQ(host.call("native_kill_process_tree_by_pid", {{"pid", root}}),
            Json({{"ok", {{"code", 0}, {"signal", nullptr}, {"stdout", "SUCCESS: terminated 3 processes.\r\n"}, {"stderr", ""}}}}));
  // The ended sleepers are zombies until their reaper, the test, waits for them.
  for (const auto pid : {root, children[0], children[1]}) {
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, 0), static_cast<pid_t>(pid));
  }
  EXPECT_EQ(host.call("native_list_processes_by_image_name", {{"imageName", sleeper_name}}),
            Json({{"ok", Json::array({info(unrelated, 1)})}}));
}

}  // namespace
}  // namespace tarvelix::native_system
