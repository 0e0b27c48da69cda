#pragma once
// The stand-in's processes and programs, without locking or files: the
// process table with Windows' rules for opening and ending a process, and
// the scripted answers of the programs that can be run.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/processes.h"

namespace tarvelix::platform::standin {

// What a process lets callers do, so that tests can seed refusals.
enum class ProcessAccess { full, no_terminate, none };

struct StandinProcess {
  ProcessEntry entry{};
  ProcessAccess access = ProcessAccess::full;

  friend bool operator==(const StandinProcess&, const StandinProcess&) = default;
};

// What a program answers when it is run.
struct ScriptedProgram {
  std::string path{};  // as it was scripted
  RunResult answer{};  // its exit code or signal, and its output
  // Runs until its time limit kills it; its output is what it wrote before.
  bool hangs = false;

  friend bool operator==(const ScriptedProgram&, const ScriptedProgram&) = default;
};

class ProcessTable {
 public:
  // Windows' own two: "[System Process]" (pid 0) and "System" (pid 4, which
  // refuses to be opened), both with parent 0.
  ProcessTable();
  static ProcessTable empty();

  // In the order they started, which is the snapshot's order.
  const std::vector<StandinProcess>& processes() const { return processes_; }
  // By program_key.
  const std::map<std::string, ScriptedProgram>& programs() const { return programs_; }
  // A path as Windows compares it: ASCII letters upper-cased, "/" as "\\".
  static std::string program_key(std::string_view path);

  // Gives the new process a start time of its own, so an entry of an earlier
  // process with the same id stays refused. An id in use: invalid_parameter.
  std::expected<ProcessEntry, WindowsError> start(std::uint32_t pid, std::uint32_t parent_pid, std::string image_name,
                                                  ProcessAccess access = ProcessAccess::full);
  // The process ends by itself. No such process: invalid_parameter.
  std::expected<void, WindowsError> exit(std::uint32_t pid);

  // OpenProcess: id 0 and ids not running (or since taken by another
  // process) give invalid_parameter, a process seeded with no access gives
  // access_denied.
  std::expected<void, WindowsError> open(const ProcessEntry& entry) const;
  // TerminateProcess of an opened process: access_denied when it has exited
  // or refuses termination.
  std::expected<void, WindowsError> terminate(const ProcessEntry& entry);
  bool running(const ProcessEntry& entry) const;

  // The path must be a drive path ("C:\..."); it is matched without regard
  // to the case of ASCII letters.
  std::expected<void, WindowsError> script(ScriptedProgram program);
  // A path that is not a drive path: invalid_parameter; a program that was
  // not scripted: file_not_found; a hanging program run without a time
  // limit: timeout.
  std::expected<RunResult, WindowsError> run(const RunRequest& request) const;

  friend bool operator==(const ProcessTable&, const ProcessTable&) = default;

 private:
  explicit ProcessTable(std::vector<StandinProcess> processes) : processes_(std::move(processes)) {}
  std::vector<StandinProcess>::const_iterator find(const ProcessEntry& entry) const;

  std::vector<StandinProcess> processes_;
  std::map<std::string, ScriptedProgram> programs_;
  std::uint64_t last_start_time_ = 0;
};

}  // namespace tarvelix::platform::standin
