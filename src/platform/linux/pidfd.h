#pragma once
// pidfd calls by their system call numbers: Debian 12's glibc declares its
// wrappers without C linkage, so C++ cannot link against them.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvelix::platform::linux_host {

// A descriptor (close-on-exec) that refers to process `pid`, or -1 with errno.
inline int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int send_signal_through_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace tarvelix::platform::linux_host
