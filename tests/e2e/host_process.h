#pragma once
// Starts the built host as a child process with folders of its own, talks
// to it over its headless JSON-lines protocol and waits for its exit.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_folder.h"

namespace tarvelix::e2e {

// HOME, TMPDIR and the XDG folders of one started host (or of several that
// are meant to meet, such as a first and a second start).
struct HostFolders {
  explicit HostFolders(const std::string& name);
  std::filesystem::path root, home, temp, data, runtime;
  std::vector<std::string> environment() const;

 private:
  test_support::TempFolder folder_;  // holds root; removed with it
};

class HostProcess {
 public:
  // `executable` is a file in the build folder; `arguments` follow the program path.
  // `environment` entries "NAME=value" replace or add a variable, a bare "NAME" removes it.
  HostProcess(const std::string& executable, const HostFolders& folders, std::vector<std::string> arguments = {},
              const std::vector<std::string>& environment = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The host's process id, for reading its state in /proc.
  int pid() const { return pid_; }
  void send(const std::string& line);
  // Sends `line` unless the host stops reading for `timeout`; false then.
  bool send_within(const std::string& line, std::chrono::milliseconds timeout);
  // Waits until the host's output pipe is (about) full, so that a write of
  // more than it holds waits for the test to read; false on time-out.
  bool wait_until_output_full(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close_input();
  // The next output line, or nullopt when none arrives in time or output ended.
  std::optional<core::Json> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until a message satisfies `match`; the messages passed on the way are kept in seen(),
  // and the answers among them for a later answer().
  template <class Match>
  std::optional<core::Json> wait_for(Match match, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto message = next_message(left);
      if (!message) return std::nullopt;
      if (match(*message)) return message;
      if (is_answer(*message)) passed_answers_.push_back(*std::move(message));
    }
    return std::nullopt;
  }
  // The answer to call `id`, also one read while waiting for something else.
  std::optional<core::Json> answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::vector<core::Json>& seen() const { return seen_; }
  // The exit code, or nullopt when the process has not ended in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the host wrote to standard error so far (kept in a file, so that a
  // host writing much never blocks on it; passed on when the process goes).
  std::string standard_error() const;

 private:
  static bool is_answer(const core::Json& message) { return message.contains("id") && !message.contains("status"); }

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::filesystem::path stderr_file_;
  std::string buffer_;
  std::vector<core::Json> seen_;
  std::vector<core::Json> passed_answers_;  // read on the way to another message, not yet asked for
  std::optional<int> exit_code_;
};

std::string build_file(const std::string& name);
// The headless test host executable.
const std::string& test_host();

// Asks the host to start telemetry and waits until its store is open.
bool start_telemetry(HostProcess& host, int first_id = 1000);

// Where a host started from `executable` with `folders` keeps its early log file.
std::filesystem::path early_log_file(const HostFolders& folders, const std::string& executable);

// The bodies of the records stored under `data` (a host's XDG data folder), in
// the order they occurred (records kept in the start-up buffer may be written
// after later ones went straight in).
std::vector<core::Json> stored_record_bodies(const std::filesystem::path& data);

}  // namespace tarvelix::e2e
