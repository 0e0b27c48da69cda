// The window tests run in a network namespace of their own, with only the
// loopback interface up: whatever a window might try to load cannot leave
// the machine. Entered before main, while the process has one thread, so
// every thread and child process (X server, web engine) shares it.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/network_namespace.h"

namespace {

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

const bool kIsolated = [] {
  if (::unshare(CLONE_NEWNET) != 0 || !bring_loopback_up()) {
    std::fprintf(stderr, "window tests: no private network namespace (%s); they reach 127.0.0.1 only\n",
                 std::strerror(errno));
    return false;
  }
  return true;
}();

}  // namespace

bool tarvelix::test_support::in_own_network_namespace() { return kIsolated; }
