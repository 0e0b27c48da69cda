#pragma once
// The 7z program (p7zip-full) as the other side of the archive tests: its
// output captured, its exit code checked by the caller.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvelix::test_support {

struct ToolRun {
  int exit_code = -1;
  std::string output;
};

inline bool seven_zip_installed() { return std::system("command -v 7z >/dev/null 2>&1") == 0; }

// Runs `7z <arguments>` with stdout and stderr captured, in a UTF-8 locale
// so that it stores and lists names beyond ASCII as they are.
inline ToolRun run_seven_zip(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = ::popen(("LC_ALL=C.UTF-8 7z " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, count);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace tarvelix::test_support
