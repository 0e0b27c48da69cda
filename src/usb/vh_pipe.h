#pragma once
// What the VirtualHere client's pipe requests share for the life of the
// process: the pipes, the clock and length of their budgets and the lock
// that lets one exchange at a time reach the pipe, first come, first served.

#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/pipes.h"
#include "usb/fifo_lock.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::usb {

inline constexpr std::chrono::milliseconds kVhPipeRequestBudget = std::chrono::seconds(30);

struct VhPipe {
  VhPipe(std::shared_ptr<platform::Pipes> pipes, std::shared_ptr<platform::Clock> clock)
      : pipes(std::move(pipes)), clock(std::move(clock)) {}

  const std::shared_ptr<platform::Pipes> pipes;
  const std::shared_ptr<platform::Clock> clock;
  // Each request's, from its call; tests shorten it before the first call.
  std::chrono::milliseconds budget = kVhPipeRequestBudget;
  // Taken by the command, then held by its worker until the exchange ends.
  FifoLock vh_pipe_lock;
};

std::shared_ptr<VhPipe> make_vh_pipe(const platform::Platform& platform);

}  // namespace tarvelix::usb
