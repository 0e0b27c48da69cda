#include "app/launch/program_file.h"

#include <system_error>

namespace tarvelix::app {

std::optional<std::string> running_program_file() {
  std::error_code error;
  // The kernel's link names the file that runs, whatever name started it.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto resolved = std::filesystem::canonical(path, error);
  return error ? path.string() : resolved.string();
}

std::string resolved_program_path(const std::string& written, const std::filesystem::path& working_directory) {
  const std::filesystem::path path(written);
  if (written.empty() || (path.is_relative() && working_directory.empty())) return written;
  std::error_code error;
  auto resolved = std::filesystem::canonical(working_directory / path, error);
  return error ? written : resolved.string();
}

}  // namespace tarvelix::app
