#pragma once
// Shared by the tests of the Linux sandbox: a sandbox with a folder of
// data and a file outside its drives, what a folder holds, and what someone
// sharing a folder can put under a name there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/sandbox_file_system.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace tarvelix::platform {

class SandboxFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_sandbox_file_system({.root = drives()});
    ASSERT_TRUE(opened) << opened.error();
    files = *std::move(opened);
    std::filesystem::create_directories(drives() / "C" / "Data");
    std::filesystem::create_directories(outside());
    test_support::write_file(outside() / "secret.txt", "secret");
  }

  std::filesystem::path drives() const { return folder.path() / "drives"; }
  std::filesystem::path data() const { return drives() / "C" / "Data"; }
  std::filesystem::path outside() const { return folder.path() / "outside"; }

  test_support::TempFolder folder;
  std::shared_ptr<FileSystem> files;
};

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// A pipe, which a blocking open would wait on for ever, and a second name
// of a file outside the drives, which a write would go through.
enum class Planted { pipe, outside_link };

inline const char* planted_name(Planted what) { return what == Planted::pipe ? "a pipe" : "a link to a file outside"; }

inline void plant(Planted what, const std::filesystem::path& at, const std::filesystem::path& outside_file) {
  if (what == Planted::pipe) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
  } else {
    std::filesystem::create_hard_link(outside_file, at);
  }
}

inline bool still_planted(Planted what, const std::filesystem::path& at, const std::filesystem::path& outside_file) {
  if (what == Planted::pipe) return std::filesystem::is_fifo(std::filesystem::symlink_status(at));
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(at)) &&
         std::filesystem::equivalent(at, outside_file);
}

}  // namespace tarvelix::platform
