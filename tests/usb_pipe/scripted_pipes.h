#pragma once
// The platform's pipes with one step made to fail, hang or panic, and the
// reads counted: a wrapper in front of the real Unix socket pipes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/pipes.h"

namespace tarvelix::test_support {

enum class PipeFault {
  none,
  connect_wait,    // the wait for a free instance fails with `code`
  connect_open,    // opening fails with `code`
  message_mode,    // switching to message reads fails with `code`
  write_event,     // the write's event cannot be made (`code`)
  write_call,      // the write call fails with `code`
  write_wait,      // waiting for the write fails with `code`
  write_short,     // the write reports one byte less than the request
  read_result,     // the first read ends with `code`
  connect_hangs,   // connect waits until release()
  connect_panics,  // connect panics with "pipe exploded"
};

struct PipeScript {
  PipeFault fault = PipeFault::none;
  std::uint32_t code = 0;
  std::atomic<int> reads{0};

  // For connect_hangs.
  bool hanging() const;
  void release();
  void hang_until_released();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool hanging_ = false;
  bool released_ = false;
};

std::shared_ptr<platform::Pipes> scripted_pipes(std::shared_ptr<platform::Pipes> real,
                                                std::shared_ptr<PipeScript> script);

}  // namespace tarvelix::test_support
