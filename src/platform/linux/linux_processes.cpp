/*
 * Answers the process interface by handing each request to the Linux helper for it, keeping no
 * state of its own, so results and errors pass through as the helpers give them.
 */
#include <unistd.h>

#include "platform/linux/linux_processes.h"
#include "platform/linux/pidfd_process.h"
#include "platform/linux/proc_snapshot.h"
#include "platform/linux/program_run.h"
#include "platform/processes.h"

namespace tarvelix::platform {
namespace {

class LinuxProcesses final : public Processes {
 public:
  std::expected<std::vector<ProcessEntry>, WindowsError> snapshot() const override {
    return linux_host::read_proc_snapshot();
  }
  // The interface allows for no pid, but getpid cannot fail, so a value is always given here.
  std::optional<std::uint32_t> own_pid() const override { return static_cast<std::uint32_t>(::getpid()); }
  std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open(const ProcessEntry& entry) override {
    return linux_host::open_pidfd_process(entry);
  }
  std::expected<RunResult, WindowsError> run(const RunRequest& request) override {
    return linux_host::run_program(request);
  }
  std::expected<std::unique_ptr<StartedProcess>, WindowsError> start(const std::string& program) override {
    return linux_host::start_program(program);
  }
};

}  // namespace

// The object has no fields, so separate instances behave alike.
std::shared_ptr<Processes> make_linux_processes() { return std::make_shared<LinuxProcesses>(); }

}  // namespace tarvelix::platform
