#include "platform/standin/processes_standin.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/standin/processes_json.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

constexpr SectionFormat<ProcessTable> processes_section{"processes", processes_from_json, processes_to_json};

}  // namespace

class ProcessesStandin::Handle final : public ProcessHandle {
 public:
  Handle(ProcessesStandin& owner, ProcessEntry entry) : owner_(owner), entry_(std::move(entry)) {}

  std::uint32_t pid() const override { return entry_.pid; }

  std::expected<void, WindowsError> terminate() override {
    return owner_.change([&](ProcessTable& table) { return table.terminate(entry_); });
  }

  std::expected<bool, WindowsError> wait_for_exit(std::chrono::milliseconds) override {
    return owner_.section_.read([&](const ProcessTable& table) { return !table.running(entry_); });
  }

 private:
  ProcessesStandin& owner_;
  const ProcessEntry entry_;
};

ProcessesStandin::ProcessesStandin(ProcessTable table, std::shared_ptr<MachineFile> file)
    : section_(std::move(file), processes_section, std::move(table)) {}

std::expected<std::shared_ptr<ProcessesStandin>, std::string> ProcessesStandin::open(
    std::shared_ptr<MachineFile> file) {
  auto table = MachineSection<ProcessTable>::load(*file, processes_section);
  if (!table) return std::unexpected(table.error());
  return std::shared_ptr<ProcessesStandin>(new ProcessesStandin(*std::move(table), std::move(file)));
}

template <class Change>
auto ProcessesStandin::change(Change&& run) -> decltype(run(std::declval<ProcessTable&>())) {
  auto changed = section_.change(run);
  if (!changed) return std::unexpected(windows_errors::gen_failure);
  return *std::move(changed);
}

std::expected<ProcessEntry, WindowsError> ProcessesStandin::start_process(std::uint32_t pid, std::uint32_t parent_pid,
                                                                          std::string image_name,
                                                                          ProcessAccess access) {
  return change([&](ProcessTable& table) { return table.start(pid, parent_pid, std::move(image_name), access); });
}

std::expected<void, WindowsError> ProcessesStandin::exit_process(std::uint32_t pid) {
  return change([&](ProcessTable& table) { return table.exit(pid); });
}

std::expected<void, WindowsError> ProcessesStandin::script_program(ScriptedProgram program) {
  return change([&](ProcessTable& table) { return table.script(std::move(program)); });
}

std::vector<RunRequest> ProcessesStandin::runs() const {
  std::lock_guard lock(calls_mutex_);
  return runs_;
}

std::vector<std::string> ProcessesStandin::starts() const {
  std::lock_guard lock(calls_mutex_);
  return starts_;
}

core::Json ProcessesStandin::to_json() const { return section_.read(processes_to_json); }

std::expected<std::vector<ProcessEntry>, WindowsError> ProcessesStandin::snapshot() const {
  return section_.read([](const ProcessTable& table) {
    std::vector<ProcessEntry> entries;
    for (const auto& process : table.processes()) entries.push_back(process.entry);
    return entries;
  });
}

std::expected<std::unique_ptr<ProcessHandle>, WindowsError> ProcessesStandin::open(const ProcessEntry& entry) {
  const auto opened = section_.read([&](const ProcessTable& table) { return table.open(entry); });
  if (!opened) return std::unexpected(opened.error());
  return std::make_unique<Handle>(*this, entry);
}

std::expected<RunResult, WindowsError> ProcessesStandin::run(const RunRequest& request) {
  {
    std::lock_guard lock(calls_mutex_);
    runs_.push_back(request);
  }
  return section_.read([&](const ProcessTable& table) { return table.run(request); });
}

}  // namespace tarvelix::platform::standin

namespace tarvelix::platform::standin {
namespace {

// Ends only when a test (or terminate) takes its entry from the table.
class StartedStandin final : public StartedProcess {
 public:
  StartedStandin(ProcessesStandin& owner, ProcessEntry entry) : owner_(owner), entry_(std::move(entry)) {}
  std::uint32_t pid() const override { return entry_.pid; }

  std::expected<std::optional<std::uint32_t>, WindowsError> exit_code() override {
    auto running = runs();
    if (!running) return std::unexpected(running.error());
    if (*running) return std::nullopt;
    return terminated_with_.value_or(0);
  }

  std::expected<void, WindowsError> terminate(std::uint32_t code) override {
    auto running = runs();
    if (!running) return std::unexpected(running.error());
    if (!*running) return {};
    terminated_with_ = code;
    return owner_.exit_process(entry_.pid);
  }

  // Nothing else ends a stand-in process, so waiting for a running one would never return.
  std::expected<void, WindowsError> wait() override {
    auto running = runs();
    if (!running) return std::unexpected(running.error());
    if (*running) return std::unexpected(windows_errors::gen_failure);
    return {};
  }

 private:
  std::expected<bool, WindowsError> runs() const {
    auto found = owner_.find(entry_.pid);
    if (!found) return std::unexpected(found.error());
    return found->has_value() && (*found)->start_time == entry_.start_time;
  }

  ProcessesStandin& owner_;
  ProcessEntry entry_;
  std::optional<std::uint32_t> terminated_with_;
};

}  // namespace

std::expected<std::unique_ptr<StartedProcess>, WindowsError> ProcessesStandin::start(const std::string& program) {
  {
    std::lock_guard lock(calls_mutex_);
    starts_.push_back(program);
  }
  if (!is_absolute_windows_path(program)) return std::unexpected(windows_errors::invalid_parameter);
  const auto known = section_.read([&](const ProcessTable& table) {
    std::uint32_t pid = 4;
    for (const auto& process : table.processes()) pid = std::max(pid, process.entry.pid);
    return table.programs().contains(ProcessTable::program_key(program)) ? std::optional(pid) : std::nullopt;
  });
  if (!known) return std::unexpected(windows_errors::file_not_found);
  auto entry = start_process(*known + 4, 0, program.substr(program.find_last_of("\\/") + 1));
  if (!entry) return std::unexpected(entry.error());
  return std::make_unique<StartedStandin>(*this, *std::move(entry));
}

}  // namespace tarvelix::platform::standin
