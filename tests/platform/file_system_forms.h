#pragma once
// The two file systems the shared cases run against: the Linux sandbox in
// a fresh folder and the in-memory form, both working in C:\Data.

#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/linux/sandbox_file_system.h"
#include "platform/standin/memory_file_system.h"
#include "platform/windows/windows_path.h"
#include "test_support.h"

namespace tarvelix::test_support {

struct FileSystemForm {
  std::string name;
  bool on_disk;
};

inline const FileSystemForm file_system_forms[] = {{"Sandbox", true}, {"Memory", false}};

// Holds the folder of a sandbox for as long as the file system is used.
class FileSystemUnderTest {
 public:
  static constexpr std::string_view working_folder = "C:\\Data";

  explicit FileSystemUnderTest(const FileSystemForm& form) {
    if (form.on_disk) {
      auto sandbox = platform::open_sandbox_file_system(
          {.root = folder_.path() / "drives", .working_folder = std::string(working_folder)});
      EXPECT_TRUE(sandbox) << sandbox.error();
      if (sandbox) files_ = *std::move(sandbox);
    } else {
      files_ =
          std::make_shared<platform::standin::MemoryFileSystem>("C", *platform::parse_windows_path(working_folder));
    }
  }

  platform::FileSystem& operator*() const { return *files_; }
  platform::FileSystem* operator->() const { return files_.get(); }
  const std::shared_ptr<platform::FileSystem>& shared() const { return files_; }
  // The sandbox's drives folder.
  std::filesystem::path drives() const { return folder_.path() / "drives"; }

 private:
  TempFolder folder_;
  std::shared_ptr<platform::FileSystem> files_;
};

}  // namespace tarvelix::test_support
