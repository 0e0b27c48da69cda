// Programs started by their Windows paths from a real sandbox, by this
// machine's processes (as pid 1 of a PID namespace of the test's own): only
// a plain file inside the sandbox runs, found by the Windows name rules; a
// program outside it is never reached, whatever form the path takes.

#include "platform/windows/windows_program_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/linux_processes.h"
#include "platform/linux/sandbox_file_system.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;
using test_support::TempFolder;

// Says where it lies, and notes that it ran beside itself.
constexpr const char* kProgram = "#!/bin/sh\necho \"$0\"\necho ran >> \"$0.ran\"\n";

class WindowsProgramPathsInPidNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_sandbox_file_system({.root = drives()});
    ASSERT_TRUE(opened) << opened.error();
    files_ = *std::move(opened);
    processes_ = with_windows_program_paths(make_linux_processes(), *files_);
    for (const auto& folder : {tools(), tools() / "folder.exe", outside()}) std::filesystem::create_directories(folder);
    place(tools() / "Tool.exe");
    place(outside() / "tool.exe");
    std::filesystem::create_symlink(outside() / "tool.exe", tools() / "link.exe");
  }

  static void place(const std::filesystem::path& path) {
    test_support::write_file(path, kProgram);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::filesystem::path drives() const { return folder_.path() / "drives"; }
  std::filesystem::path tools() const { return drives() / "C" / "Tools"; }
  std::filesystem::path outside() const { return folder_.path() / "outside"; }

  TempFolder folder_;
  std::shared_ptr<FileSystem> files_;
  std::shared_ptr<Processes> processes_;
};

TEST_F(WindowsProgramPathsInPidNamespaceTest, AProgramInTheSandboxRunsFromItsRealPathFoundWithoutRegardToCase) {
  const auto result = processes_->run({.program = "c:\\TOOLS\\tool.EXE"});
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->stdout_text, (std::filesystem::canonical(tools()) / "Tool.exe").string() + "\n");

  auto started = processes_->start("C:/Tools/./Tool.exe");
  ASSERT_TRUE(started) << started.error().code;
  ASSERT_TRUE((*started)->wait());
  EXPECT_EQ(test_support::read_file(tools() / "Tool.exe.ran"), "ran\nran\n");
}

TEST_F(WindowsProgramPathsInPidNamespaceTest, APathThatNamesNoPlainFileInTheSandboxStartsNothing) {
  const std::string linux_path = (outside() / "tool.exe").string();
  const struct {
    std::string program;
    std::uint32_t code;
  } cases[] = {
      {"C:\\Tools\\missing.exe", 2},
      {"C:\\Missing\\tool.exe", 3},
      {"C:\\Tools\\folder.exe", 5},
      {"C:\\Tools\\link.exe", 5},  // a link is never followed out
      {"/" + linux_path, 53},      // a UNC path: no server here
      {linux_path, 87},            // a Linux path is no Windows path
      {"Tools\\Tool.exe", 87},     // relative
      {"", 87},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_code(processes_->run({.program = c.program})), c.code) << c.program;
    EXPECT_EQ(error_code(processes_->start(c.program)), c.code) << c.program;
  }
  EXPECT_FALSE(std::filesystem::exists(outside() / "tool.exe.ran"));
  EXPECT_FALSE(std::filesystem::exists(tools() / "Tool.exe.ran"));
}

}  // namespace
}  // namespace tarvelix::platform
