#pragma once
// The stand-in processes: a model of a Windows machine's process table and
// of the programs that can be run on it, with Windows' rules and error
// codes. Tests build one (Windows' own two processes, no programs) and seed
// it; one bound to a machine file keeps the table and the programs there,
// and every change is written to it. Safe to use from several threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/processes.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/machine_section.h"
#include "platform/standin/process_table.h"

namespace tarvelix::platform::standin {

class ProcessesStandin final : public Processes {
 public:
  ProcessesStandin() = default;

  // Loads the "processes" section of `file`. A change that cannot be written
  // to the file is undone and fails with gen_failure.
  static std::expected<std::shared_ptr<ProcessesStandin>, std::string> open(std::shared_ptr<MachineFile> file);

  // Seeding, by the rules of ProcessTable.
  std::expected<ProcessEntry, WindowsError> start_process(std::uint32_t pid, std::uint32_t parent_pid,
                                                          std::string image_name,
                                                          ProcessAccess access = ProcessAccess::full);
  std::expected<void, WindowsError> exit_process(std::uint32_t pid);
  std::expected<void, WindowsError> script_program(ScriptedProgram program);

  // Every run asked for, in order (kept in memory only).
  std::vector<RunRequest> runs() const;
  // Every program start asked for, in order (kept in memory only).
  std::vector<std::string> starts() const;

  // The machine file's form of the content.
  core::Json to_json() const;

  std::expected<std::vector<ProcessEntry>, WindowsError> snapshot() const override;
  // The handle answers at once: a stand-in process never ends by itself.
  std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open(const ProcessEntry& entry) override;
  std::expected<RunResult, WindowsError> run(const RunRequest& request) override;
  // A scripted program becomes a running process of the table, named after
  // its file; the same path errors as run().
  std::expected<std::unique_ptr<StartedProcess>, WindowsError> start(const std::string& program) override;
  // The model is another machine: the host is none of its processes.
  std::optional<std::uint32_t> own_pid() const override { return std::nullopt; }

 private:
  class Handle;

  ProcessesStandin(ProcessTable table, std::shared_ptr<MachineFile> file);

  template <class Change>
  auto change(Change&& run) -> decltype(run(std::declval<ProcessTable&>()));

  MachineSection<ProcessTable> section_;
  mutable std::mutex calls_mutex_;  // guards runs_ and starts_
  std::vector<RunRequest> runs_;
  std::vector<std::string> starts_;
};

}  // namespace tarvelix::platform::standin
