#pragma once
// The road of every asynchronous SDK command. Commands are served one at a
// time in arrival order (the command lock); each call's SDK work runs on a
// new thread named after the operation, with the caller's log context; the
// command waits for its answer at most the reply timeout (15 s) on the
// platform clock. A worker that misses it, or ends without answering, sets
// the restart-required flag before the lock is released, and from then on
// every command answers "UNG_RESTART_REQUIRED" without touching the SDK:
// the hung thread may still hold the SDK state, and nothing may meet it.
// Its records go to the process's telemetry, as its workers' do
// (usb/ung_diagnostics.h).
//
//   return runner.run(command, [state] { return ung_close_library(*state); });
//
// The work returns std::expected<T, std::string>; so does run().

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/clock.h"
#include "usb/fifo_lock.h"
#include "usb/worker_reply.h"

namespace tarvelix::usb {

inline constexpr std::string_view kRestartRequired = "UNG_RESTART_REQUIRED";
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{15'000};

class UngRunner {
 public:
  explicit UngRunner(std::shared_ptr<platform::Clock> clock,
                     std::chrono::milliseconds reply_timeout = kDefaultReplyTimeout);

  bool restart_required() const { return restart_required_->load(); }
  // Only ever sets the flag; nothing clears it for the life of the runner.
  void require_restart() { restart_required_->store(true); }

  template <class Work>
  std::invoke_result_t<Work&> run(std::string_view operation, Work work);

  // For tests that must know a command waits for its turn.
  const FifoLock& command_lock() const { return command_lock_; }

 private:
  enum class Stop { timeout, worker_exited };

  // Starts the detached thread with the caller's log context; the spawn
  // failure's text otherwise.
  std::expected<void, std::string> start_worker(std::string_view operation, std::function<void()> body);
  // Sets the flag, then writes the record that says why.
  void stop_for_restart(std::string_view operation, Stop reason);
  static void log_late_result(std::string_view operation);

  std::shared_ptr<platform::Clock> clock_;
  std::chrono::milliseconds reply_timeout_;
  // Shared with the workers, which may outlive every command.
  std::shared_ptr<std::atomic<bool>> restart_required_ = std::make_shared<std::atomic<bool>>(false);
  FifoLock command_lock_;
};

template <class Work>
std::invoke_result_t<Work&> UngRunner::run(std::string_view operation, Work work) {
  using Result = std::invoke_result_t<Work&>;
  const auto refused = [] { return Result(std::unexpect, kRestartRequired); };

  if (restart_required()) return refused();
  auto held = command_lock_.acquire();
  if (restart_required()) return refused();

  auto reply = std::make_shared<WorkerReply<Result>>();
  auto body = [reply, flag = restart_required_, name = std::string(operation), work = std::move(work),
               refused]() mutable {
    // Closed on every way out, so that a worker that dies unanswered is
    // told apart from a slow one.
    struct CloseOnExit {
      WorkerReply<Result>& reply;
      ~CloseOnExit() { reply.close(); }
    } close_on_exit{*reply};
    Result result = flag->load() ? refused() : work();
    if (!reply->send(std::move(result))) log_late_result(name);
  };
  if (auto started = start_worker(operation, std::move(body)); !started) {
    return Result(std::unexpect, std::move(started.error()));
  }

  auto received = reply->receive_once(*clock_, clock_->deadline_after(reply_timeout_));
  if (!received) {
    stop_for_restart(operation,
                     received.error() == platform::ReceiveError::timed_out ? Stop::timeout : Stop::worker_exited);
    return refused();
  }
  if (restart_required()) return refused();
  return std::move(*received);
}

}  // namespace tarvelix::usb
