#include "support/xvfb_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tarvelix::test_support {
namespace {

constexpr int kStartTimeoutMs = 10000;

// Reads the display number Xvfb writes to -displayfd once it accepts clients.
std::expected<std::string, std::string> read_display(int fd) {
  std::string number;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kStartTimeoutMs) <= 0) return std::unexpected(std::string("Xvfb did not start in time"));
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::unexpected(std::string("Xvfb ended before it was ready"));
    number.append(buffer, static_cast<std::size_t>(got));
    if (number.find('\n') != std::string::npos) break;
  }
  number.erase(number.find('\n'));
  return ":" + number;
}

}  // namespace

std::expected<XvfbServer, std::string> XvfbServer::start(int width, int height) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0)
    return std::unexpected(std::string("Xvfb is not installed (apt-get install xvfb)"));
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string displayfd = std::to_string(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", displayfd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  auto display = read_display(fds[0]);
  ::close(fds[0]);
  XvfbServer server(pid, display.value_or(""));
  if (!display) return std::unexpected(display.error());
  return server;
}

XvfbServer::XvfbServer(XvfbServer&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) {
  other.pid_ = -1;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tarvelix::test_support
