/*
 * Starts the daemon by forking and then exec'ing unshare, a shell script and the daemon in turn,
 * all under one pid. That pid is the handle for everything later: start polls it until the daemon
 * is in place, run_in_namespace joins its network through /proc, and stop finds its service child
 * before ending both. A pid of -1 means that nothing is owned. bind_privately and run_program need
 * no daemon and act from the caller's side.
 */
#include "softether/real_client_daemon.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/files.h"

namespace tarvelix::test_support {
namespace {

// These must be real paths, not symlinks: start compares them with /proc/<pid>/exe, where the
// kernel reports the resolved file.
const std::filesystem::path kClient = "/usr/libexec/softether/vpnclient/vpnclient";
const std::filesystem::path kServer = "/usr/libexec/softether/vpnserver/vpnserver";
const std::filesystem::path kUnshare = "/usr/bin/unshare";
const std::filesystem::path kVpncmd = "/usr/bin/vpncmd";

// Loopback up, the state folders bound over the daemon's own, then the
// daemon in the foreground under the same pid.
constexpr const char* kScript = R"(set -e
ip link set lo up
mount --bind "$1/lib" /var/lib
mount --bind "$1/log" /var/log
mount --bind "$1/run" /run
exec "$2" execsvc
)";

const std::filesystem::path& program_of(const DaemonOptions& options) { return options.server ? kServer : kClient; }

// A link that cannot be read gives an empty string instead of an exception, so the loop in start
// simply polls again.
std::string link_target(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// "execsvc" forks: the service is the child of the process we started.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...; comm may hold blanks, so read after the last ')'.
    const auto close = line.rfind(')');
    // A process may end between the listing and this read; its line is then empty and it is
    // skipped.
    if (close == std::string::npos) continue;
    // For "812 (vpn client) S 640 1" the rest is " S 640 1", which gives state S and parent 640.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Gone or a zombie.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file means that the process is gone.
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  // The state letter stands two places after the parenthesis, past one blank. A zombie counts as
  // ended because our own child stays one until stop reaps it.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  return test_support::eventually([pid] { return has_ended(pid); }, limit, std::chrono::milliseconds(20));
}

// Does not reap. It watches /proc instead of calling waitpid because it also serves processes that
// are not our children.
void terminate(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (!wait_for_end(pid, std::chrono::seconds(10))) {
    ::kill(pid, SIGKILL);
    wait_for_end(pid, std::chrono::seconds(5));
  }
}

}  // namespace

std::optional<std::string> RealClientDaemon::unavailable_reason(const DaemonOptions& options) {
  if (!std::filesystem::exists(program_of(options)))
    return options.server ? "the SoftEther VPN server is not installed (Debian package softether-vpnserver)"
                          : "the SoftEther VPN client is not installed (Debian package softether-vpnclient)";
  if (!std::filesystem::exists(kUnshare)) return "unshare is not installed";
  if (::geteuid() != 0) return "network and mount namespaces need root";
  if (!std::filesystem::exists(kVpncmd)) return "vpncmd is not installed (Debian package softether-vpncmd)";
  if (!std::filesystem::exists("/dev/net/tun")) return "/dev/net/tun is missing";
  return std::nullopt;
}

std::expected<RealClientDaemon, std::string> RealClientDaemon::start(const std::filesystem::path& state,
                                                                     const DaemonOptions& options) {
  // The bind mounts need existing folders, and binding over /var/lib hides the machine's own
  // softether folder, so the daemon needs these in its place.
  for (const char* sub : {"lib/softether", "log/softether", "run/softether"})
    std::filesystem::create_directories(state / sub);
  // All strings are built before the fork: in the child of a threaded program, an allocation could
  // hang on a heap lock that another thread held.
  const std::string state_text = state.string();
  const std::string log_path = (state / "daemon.out").string();
  const std::string program = program_of(options).string();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("fork failed");
  if (pid == 0) {
    // log_text reads this file back.
    const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // Nothing of the test's (a host's input pipe, say) stays open in the daemon.
    ::close_range(3, ~0U, 0);
    // The "sh" after the script becomes $0, so the state folder is $1 and the program $2. An exec
    // returns only when it fails; _exit then ends the child without running the test program's
    // exit handlers.
    if (options.caller_network) {
      ::execl(kUnshare.c_str(), "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", kScript, "sh",
              state_text.c_str(), program.c_str(), static_cast<char*>(nullptr));
    }
    ::execl(kUnshare.c_str(), "unshare", "--net", "--mount", "--propagation", "private", "/bin/sh", "-c", kScript, "sh",
            state_text.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // From here the object owns the process, so an early return below also stops it.
  RealClientDaemon daemon(pid, state);
  // Ready for a namespace join once the script has become the daemon.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string proc = "/proc/" + std::to_string(pid);
  // The link shows the test program, unshare and the shell before it shows the daemon. Joining
  // sooner could enter the caller's own network namespace.
  while (link_target(proc + "/exe") != program) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has reaped the child, so the number may be reused and stop must not signal it.
      daemon.pid_ = -1;
      return std::unexpected("the client daemon ended at start: " + daemon.log_text());
    }
    if (std::chrono::steady_clock::now() > end) return std::unexpected("the client daemon did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return daemon;
}

RealClientDaemon::RealClientDaemon(RealClientDaemon&& other) noexcept
    : pid_(other.pid_), state_(std::move(other.state_)) {
  // Keeps the destructor of the moved-from object from stopping the daemon.
  other.pid_ = -1;
}

RealClientDaemon::~RealClientDaemon() { stop(); }

void RealClientDaemon::stop() {
  // Makes a second stop harmless, and matters for more than that: kill with 0 or -1 would signal a
  // whole process group or nearly every process.
  if (pid_ <= 0) return;
  // The watching parent first, so it cannot start the service again; then
  // the service itself, which saves its configuration as it ends.
  const std::vector<pid_t> services = children_of(pid_);
  terminate(pid_);
  ::waitpid(pid_, nullptr, 0);
  for (pid_t service : services) terminate(service);
  pid_ = -1;
}

int RealClientDaemon::run_program(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(3, ~0U, 0);
    // The pointers refer to the strings in argv, and execv needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // Death by a signal gives -1. A failed exec shows up as 127, just like a program that exits with
  // 127 itself.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<std::string> RealClientDaemon::run_in_namespace(const std::function<void()>& work) const {
  // After stop this names /proc/-1, which does not exist, so the call returns an error.
  const std::string path = "/proc/" + std::to_string(pid_) + "/ns/net";
  std::optional<std::string> error;
  // An exception that leaves `work` would end the test program, since it would escape a thread.
  // Joining before the return keeps the captured references valid and lets `error` do without a
  // lock.
  std::thread worker([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Joining changes only this thread's namespace.
    const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (!joined) {
      error = "cannot join the network namespace " + path;
      return;
    }
    work();
  });
  worker.join();
  return error;
}

std::optional<std::string> RealClientDaemon::bind_privately(const std::filesystem::path& source,
                                                            const std::filesystem::path& target) {
  // Runs once per process, and a failure is remembered for every later call. unshare moves the
  // calling thread, and threads started from it afterwards inherit the namespace.
  static const std::optional<std::string> own_namespace = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // A new mount namespace can still share mount events with the old one; without this step the
    // binds could spread to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the mounts private: ") + std::strerror(errno);
    return std::nullopt;
  }();
  if (own_namespace) return own_namespace;
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "binding " + source.string() + " over " + target.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

// Detaching works even while files below the target are still open.
void RealClientDaemon::unbind(const std::filesystem::path& target) { ::umount2(target.c_str(), MNT_DETACH); }

std::string RealClientDaemon::log_text() const {
  std::string text = "daemon output:\n" + test_support::read_file(state_ / "daemon.out");
  // The daemon's own logs tell what it was doing when a call went unanswered.
  constexpr std::size_t kTail = 16 * 1024;
  // With the error code, a missing log folder gives an empty walk instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(state_ / "log", ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string log = test_support::read_file(entry.path());
    // A log of 20000 bytes is cut to its last 16384, starting at offset 3616.
    text += "\n" + entry.path().lexically_relative(state_).string() + ":\n" +
            (log.size() > kTail ? log.substr(log.size() - kTail) : log);
  }
  return text;
}

}  // namespace tarvelix::test_support
