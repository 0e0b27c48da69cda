#pragma once
// The inotify watches this process holds, as the kernel lists them in
// /proc/self/fdinfo: the measure of what it takes of the per-user limit
// that all of a user's programs share.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tarvelix::test_support {

inline std::size_t inotify_watches_held() {
  std::size_t watches = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:")) ++watches;
    }
  }
  return watches;
}

}  // namespace tarvelix::test_support
