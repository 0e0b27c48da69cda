/*
 * Wraps a `Processes` host and rewrites program paths on their way to it. run() and start() both
 * pass the path through host_program() and return its error before the host is asked for anything,
 * so a refused path starts no process. The remaining calls go straight to the host. The wrapper
 * holds no state beyond the host and the file system that does the mapping.
 */
#include "platform/windows/windows_program_paths.h"

#include "platform/windows/windows_path.h"

namespace tarvelix::platform {
namespace {

class WindowsProgramPaths final : public Processes {
 public:
  WindowsProgramPaths(std::shared_ptr<Processes> host, const FileSystem& files)
      : host_(std::move(host)), files_(files) {}

  std::expected<std::vector<ProcessEntry>, WindowsError> snapshot() const override { return host_->snapshot(); }
  std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open(const ProcessEntry& entry) override {
    return host_->open(entry);
  }
  std::expected<RunResult, WindowsError> run(const RunRequest& request) override {
    auto program = host_program(request.program);
    if (!program) return std::unexpected(program.error());
    // The request is const and belongs to the caller, so a copy takes the mapped path; its other
    // fields reach the host as given.
    RunRequest mapped = request;
    mapped.program = *std::move(program);
    return host_->run(mapped);
  }
  std::expected<std::unique_ptr<StartedProcess>, WindowsError> start(const std::string& program) override {
    auto mapped = host_program(program);
    if (!mapped) return std::unexpected(mapped.error());
    return host_->start(*mapped);
  }
  std::optional<std::uint32_t> own_pid() const override { return host_->own_pid(); }

 private:
  // A relative path is refused before the file system sees it, which might
  // otherwise resolve it against a current folder.
  std::expected<std::string, WindowsError> host_program(const std::string& program) const {
    // "tool.exe" or "bin\tool.exe" ends here with error 87.
    if (!is_absolute_windows_path(program)) return std::unexpected(windows_errors::invalid_parameter);
    return files_.host_path(program);
  }

  // The host is shared and kept alive by this object; the file system below is only referred to.
  const std::shared_ptr<Processes> host_;
  const FileSystem& files_;
};

}  // namespace

std::shared_ptr<Processes> with_windows_program_paths(std::shared_ptr<Processes> host, const FileSystem& files) {
  return std::make_shared<WindowsProgramPaths>(std::move(host), files);
}

}  // namespace tarvelix::platform
