#pragma once
// The lock file of the sandbox's update lock of `file` (a path on disk),
// made as a host that holds the lock makes it, so that another process can
// hold that lock (support/file_lock_holder.h).

#include <filesystem>
#include <fstream>

#include "platform/linux/sandbox_own_files.h"

namespace tarvelix::test_support {

inline std::filesystem::path make_update_lock_file(const std::filesystem::path& file) {
  const auto lock_file = file.parent_path() / platform::own_name_beside(file.filename().string(), ".lock");
  std::ofstream(lock_file).put('\0');
  // The sandbox's mark of its own files.
  std::filesystem::permissions(lock_file, std::filesystem::perms::sticky_bit, std::filesystem::perm_options::add);
  return lock_file;
}

}  // namespace tarvelix::test_support
