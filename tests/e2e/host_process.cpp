/*
 * Runs a host executable as a forked child and exchanges JSON lines with it over two pipes, while
 * its standard error goes to a file. Output bytes gather in one buffer, are cut into lines and
 * parsed. Answers passed over during a wait for something else are kept, so calls may be answered
 * in another order than they are awaited. The exit status is collected once and remembered. The
 * rest builds the folders and environment a host starts with and reads back what it stored there.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/digest.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/files.h"

namespace tarvelix::e2e {

std::string build_file(const std::string& name) {
  return std::string(test_support::build_paths::binary_dir) + "/" + name;
}

const std::string& test_host() {
  static const std::string host = build_file("tarvelix-technician-test");
  return host;
}

// Uses `first_id` for the start and a fresh id for each later question, up to `first_id` + 199, so
// with 1000 the caller must leave 1000 to 1199 free. An answer without "ok" means not yet; a call
// left unanswered ends the wait at once.
bool start_telemetry(HostProcess& host, int first_id) {
  host.send(R"({"id":)" + std::to_string(first_id) + R"(,"cmd":"telemetry_page_ready","args":{}})");
  if (!host.answer(first_id)) return false;
  // Telemetry starts on its own thread; the context answers once the store is open.
  for (int id = first_id + 1; id < first_id + 200; ++id) {
    host.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"telemetry_context","args":{}})");
    auto answer = host.answer(id);
    if (!answer) return false;
    if (answer->contains("ok")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The name holds the first 24 hex digits of the SHA-256 of the resolved program path, so a symlink
// and its target give the same file. The executable must exist, as `canonical` throws otherwise.
std::filesystem::path early_log_file(const HostFolders& folders, const std::string& executable) {
  const std::string program = std::filesystem::canonical(executable).string();
  return folders.data / "tarvelix" / "early-log" /
         ("tarvelix-early-" + core::to_hex_lower(core::sha256(core::as_bytes(program))).substr(0, 24) + ".jsonl");
}

std::vector<core::Json> stored_record_bodies(const std::filesystem::path& data) {
  std::vector<core::Json> bodies;
  std::error_code missing;
  // With the error code passed, a data folder that does not exist gives an empty result instead of
  // an exception.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data, missing)) {
    if (entry.path().filename() != "logs.sqlite") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      // Records of the same time keep their insertion order through rowid.
      if (sqlite3_prepare_v2(db, "SELECT body FROM events ORDER BY occurred, rowid", -1, &statement, nullptr) ==
          SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
          // A null body or one that does not parse is left out.
          if (auto body = text ? core::parse_json(text) : std::nullopt) bodies.push_back(*std::move(body));
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);  // also after a failed open, which allocates the handle
  }
  return bodies;
}

HostFolders::HostFolders(const std::string& name) {
  root = folder_.path() / name;
  home = root / "home";
  temp = root / "tmp";
  data = root / "data";
  runtime = root / "run";
  for (const auto& folder : {home, temp, data, runtime}) std::filesystem::create_directories(folder);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
}

// This is the child's whole environment: nothing else is inherited from the test run, so the
// user's own settings cannot reach the host. The cache and config folders are named here but not
// created.
std::vector<std::string> HostFolders::environment() const {
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "TMPDIR=" + temp.string(),
                                  "XDG_DATA_HOME=" + data.string(),
                                  "XDG_CACHE_HOME=" + (root / "cache").string(),
                                  "XDG_CONFIG_HOME=" + (root / "config").string(),
                                  "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "TARVELIX_SHELL=headless",
                                  "PATH=/usr/bin:/bin"};
  // A sanitized host reports (and suppresses) its findings as the test run asks.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

HostProcess::HostProcess(const std::string& executable, const HostFolders& folders, std::vector<std::string> arguments,
                         const std::vector<std::string>& environment) {
  // Hosts may share one HostFolders and be started from several threads; the atomic counter gives
  // each its own error file.
  static std::atomic<int> started = 0;
  stderr_file_ = folders.root / ("host-" + std::to_string(started++) + ".stderr");
  // Close-on-exec keeps these descriptors out of other hosts forked meanwhile. One that inherited
  // the write end of this host's input would keep it from seeing end of input. `dup2` clears the
  // flag on the child's copies 0 to 2.
  const int error_fd = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int to_child[2], from_child[2];
  if (error_fd < 0 || ::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_text = folders.environment();
  for (const auto& change : environment) {
    const std::string name = change.substr(0, change.find('='));
    // Any entry of that name goes first, so "PATH=/x" replaces PATH and a bare "XDG_RUNTIME_DIR"
    // only removes it.
    std::erase_if(env_text, [&](const std::string& entry) { return entry.substr(0, entry.find('=')) == name; });
    if (change.find('=') != std::string::npos) env_text.push_back(change);
  }
  // These point into the strings above, which must not change until the exec. They are built
  // before the fork because the child of a threaded process should not allocate memory.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // The child makes only async-signal-safe calls. A failed exec shows up as exit code 127.
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::dup2(error_fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(error_fd);
  // With the child's ends closed in the parent, a read reports end of output once the last writer
  // is gone.
  in_fd_ = to_child[1];
  out_fd_ = from_child[0];
}

HostProcess::~HostProcess() {
  close_input();
  // The process id is signalled only while the child is unreaped; after that the system may give
  // it to another process.
  if (!exit_code_ && !wait_exit(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  std::cerr << standard_error();
}

void HostProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("write to host failed");
  }
}

bool HostProcess::send_within(const std::string& line, std::chrono::milliseconds timeout) {
  const std::string text = line + "\n";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Non-blocking mode lets a write take what fits instead of waiting for the rest. With 100,000
  // bytes and an empty pipe of 65,536, the first write leaves 34,464 for after the host reads.
  // After a false return, part of the line may already be in the pipe.
  const int flags = ::fcntl(in_fd_, F_GETFL);
  ::fcntl(in_fd_, F_SETFL, flags | O_NONBLOCK);
  std::size_t sent = 0;
  while (sent < text.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{in_fd_, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t written = ::write(in_fd_, text.data() + sent, text.size() - sent);
    if (written < 0 && errno != EAGAIN && errno != EINTR) break;
    if (written > 0) sent += static_cast<std::size_t>(written);
  }
  ::fcntl(in_fd_, F_SETFL, flags);
  return sent == text.size();
}

bool HostProcess::wait_until_output_full(std::chrono::milliseconds timeout) {
  const int capacity = ::fcntl(out_fd_, F_GETPIPE_SZ);
  return test_support::eventually(
      [&] {
        // Counts the unread bytes without taking them; for a 65,536-byte pipe, 32,768 are enough.
        int unread = 0;
        // Pages partly filled by earlier small lines keep it from the exact capacity.
        return ::ioctl(out_fd_, FIONREAD, &unread) == 0 && unread >= capacity / 2;
      },
      timeout, std::chrono::milliseconds(10));
}

std::string HostProcess::standard_error() const { return test_support::read_file(stderr_file_); }

void HostProcess::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

std::optional<core::Json> HostProcess::next_message(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come before the clock and the pipe, since one read may bring several lines or
    // end inside one.
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      auto message = core::parse_json(line);
      if (!message) throw std::runtime_error("host wrote a line that is not JSON: " + line);
      seen_.push_back(*message);
      return message;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(out_fd_, chunk, sizeof(chunk));
    // End of output also lands here; an unfinished last line stays in the buffer and is not
    // reported.
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

// Each kept answer is handed out once. A zero timeout looks only at those already kept and reads
// nothing.
std::optional<core::Json> HostProcess::answer(int id, std::chrono::milliseconds timeout) {
  const auto answers_call = [id](const core::Json& message) { return is_answer(message) && message["id"] == id; };
  // A call answered before another one whose answer was awaited first.
  if (const auto passed = std::ranges::find_if(passed_answers_, answers_call); passed != passed_answers_.end()) {
    auto message = *passed;
    passed_answers_.erase(passed);
    return message;
  }
  return wait_for(answers_call, timeout);
}

// The host's output is not read meanwhile, so a host blocked on a full pipe runs into the
// time-out.
std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  test_support::eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137. The value is
        // stored because a child can be reaped only once.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout, std::chrono::milliseconds(10));
  return exit_code_;
}

}  // namespace tarvelix::e2e
