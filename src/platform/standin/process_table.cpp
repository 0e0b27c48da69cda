#include "platform/standin/process_table.h"

#include <signal.h>

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "platform/standin/registry_path.h"

namespace tarvelix::platform::standin {
namespace {

bool is_drive_path(std::string_view path) {
  return path.size() >= 3 && core::is_ascii_alpha(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

ProcessTable::ProcessTable() {
  (void)start(0, 0, "[System Process]");
  (void)start(4, 0, "System", ProcessAccess::none);
}

ProcessTable ProcessTable::empty() { return ProcessTable(std::vector<StandinProcess>{}); }

std::expected<ProcessEntry, WindowsError> ProcessTable::start(std::uint32_t pid, std::uint32_t parent_pid,
                                                              std::string image_name, ProcessAccess access) {
  if (std::ranges::any_of(processes_, [&](const auto& p) { return p.entry.pid == pid; })) {
    return std::unexpected(windows_errors::invalid_parameter);
  }
  const ProcessEntry entry{pid, parent_pid, std::move(image_name), ++last_start_time_};
  processes_.push_back({entry, access});
  return entry;
}

std::expected<void, WindowsError> ProcessTable::exit(std::uint32_t pid) {
  const auto erased = std::erase_if(processes_, [&](const auto& p) { return p.entry.pid == pid; });
  if (erased == 0) return std::unexpected(windows_errors::invalid_parameter);
  return {};
}

std::vector<StandinProcess>::const_iterator ProcessTable::find(const ProcessEntry& entry) const {
  return std::ranges::find_if(processes_, [&](const StandinProcess& process) {
    return process.entry.pid == entry.pid && process.entry.start_time == entry.start_time;
  });
}

bool ProcessTable::running(const ProcessEntry& entry) const { return find(entry) != processes_.end(); }

std::expected<void, WindowsError> ProcessTable::open(const ProcessEntry& entry) const {
  const auto process = find(entry);
  if (entry.pid == 0 || process == processes_.end()) {
    return std::unexpected(windows_errors::invalid_parameter);
  }
  if (process->access == ProcessAccess::none) return std::unexpected(windows_errors::access_denied);
  return {};
}

std::expected<void, WindowsError> ProcessTable::terminate(const ProcessEntry& entry) {
  const auto process = find(entry);
  if (process == processes_.end() || process->access != ProcessAccess::full) {
    return std::unexpected(windows_errors::access_denied);
  }
  processes_.erase(process);
  return {};
}

std::string ProcessTable::program_key(std::string_view path) {
  auto key = fold_name(path);
  std::ranges::replace(key, '/', '\\');
  return key;
}

std::expected<void, WindowsError> ProcessTable::script(ScriptedProgram program) {
  if (!is_drive_path(program.path)) return std::unexpected(windows_errors::invalid_parameter);
  auto key = program_key(program.path);
  programs_.insert_or_assign(std::move(key), std::move(program));
  return {};
}

std::expected<RunResult, WindowsError> ProcessTable::run(const RunRequest& request) const {
  if (!is_drive_path(request.program)) return std::unexpected(windows_errors::invalid_parameter);
  const auto found = programs_.find(program_key(request.program));
  if (found == programs_.end()) return std::unexpected(windows_errors::file_not_found);
  const ScriptedProgram& program = found->second;
  if (!program.hangs) return program.answer;
  if (!request.time_limit) return std::unexpected(windows_errors::timeout);
  return RunResult{
      .signal = SIGKILL,
      .timed_out = true,
      .stdout_text = program.answer.stdout_text,
      .stderr_text = program.answer.stderr_text,
  };
}

}  // namespace tarvelix::platform::standin
