#pragma once
// The machine's processes as Windows shows them: a snapshot of every process
// (id, parent id, executable file name), termination of one process held
// open so that a reused id is never hit, and running a program to its end
// with its output captured.
//
// Programs are also started to run on their own (start), with no arguments,
// the host's environment and current folder, the null device as their
// standard streams and no console window; the host reaps them when they end.
//
// Errors are Windows' codes:
// - invalid_parameter (87): an id that names no process now (0, an id above
//   the largest process id, a process that has exited, or an id that a new
//   process has taken since the snapshot); a program path that is not
//   absolute or holds a NUL, an argument that holds a NUL;
// - access_denied (5): the caller may not open or end the process, or it
//   exited after it was opened (what TerminateProcess answers then);
// - file_not_found (2), path_not_found (3), bad_exe_format (193),
//   not_enough_memory (8): a program that cannot be started;
// - gen_failure (31): any other failure of the system.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The id of the creator as recorded; that process may have ended and its
  // id may belong to another process since.
  std::uint32_t parent_pid = 0;
  // The executable's file name, without its folder, as valid UTF-8.
  std::string image_name{};
  // When the process started, in the implementation's own units. Only
  // compared: opening an entry checks it against the running process.
  std::uint64_t start_time = 0;

  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// One process opened from a snapshot entry; released on destruction. A
// handle must not outlive the Processes that opened it.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;

  virtual std::uint32_t pid() const = 0;
  // Ends the process at once, without letting it clean up.
  virtual std::expected<void, WindowsError> terminate() = 0;
  // True once the process has exited, false when `limit` passed first.
  virtual std::expected<bool, WindowsError> wait_for_exit(std::chrono::milliseconds limit) = 0;
};

// A program that start() left running. Letting go of it does not end it.
class StartedProcess {
 public:
  virtual ~StartedProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Asked without waiting: the exit code once the program has ended, none
  // while it runs. A program ended by a signal reads as 128 + the signal's
  // number, one ended by terminate() as the code given there.
  virtual std::expected<std::optional<std::uint32_t>, WindowsError> exit_code() = 0;
  // Ends the program at once with `code`; one that has ended already counts
  // as ended.
  virtual std::expected<void, WindowsError> terminate(std::uint32_t code) = 0;
  // Returns once the program has ended.
  virtual std::expected<void, WindowsError> wait() = 0;
};

struct RunRequest {
  // An absolute path: the program is never searched for on PATH or in the
  // current folder.
  std::string program{};
  // Passed to the program one by one after its own name; no shell sees them.
  std::vector<std::string> arguments{};
  // None: the program reads an empty input.
  std::optional<std::string> stdin_text{};
  // None: the program may run as long as it likes.
  std::optional<std::chrono::milliseconds> time_limit{};
};

struct RunResult {
  // Exactly one of the two is set: the exit code of a program that ended by
  // itself, or the signal that ended it.
  std::optional<int> exit_code{};
  std::optional<int> signal{};
  // The program was still running at its time limit and was killed (signal 9).
  bool timed_out = false;
  std::string stdout_text{};
  std::string stderr_text{};

  friend bool operator==(const RunResult&, const RunResult&) = default;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Every process, in the order the system lists them; nothing is filtered.
  virtual std::expected<std::vector<ProcessEntry>, WindowsError> snapshot() const = 0;

  // Opens the process of a snapshot entry, refusing it when the id now
  // belongs to a process other than the one the snapshot saw.
  virtual std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open(const ProcessEntry& entry) = 0;

  // Runs a program to its end (or its time limit), output captured.
  virtual std::expected<RunResult, WindowsError> run(const RunRequest& request) = 0;

  // Starts a program at an absolute path (as run() takes it) and returns at
  // once; nothing waits for it to come up.
  virtual std::expected<std::unique_ptr<StartedProcess>, WindowsError> start(const std::string& program) = 0;

  // The host's own id in snapshot(); none where the snapshot does not list
  // the host (a model of another machine). Every wrapper passes it on: a
  // host that does not know itself would end itself before the rest.
  virtual std::optional<std::uint32_t> own_pid() const = 0;

  // The first entry of a fresh snapshot with this id; none when no process has it.
  std::expected<std::optional<ProcessEntry>, WindowsError> find(std::uint32_t pid) const;

  // Opens the entry's process and ends it.
  std::expected<void, WindowsError> terminate(const ProcessEntry& entry);
};

}  // namespace tarvelix::platform
