#include "usb/pipe_request.h"

#include <utility>

#include "telemetry/native_worker.h"
#include "usb/vh_pipe_exchange.h"
#include "usb/worker_reply.h"

namespace tarvelix::usb {
namespace {

using Outcome = std::expected<std::string, std::string>;
using Reply = WorkerReply<Outcome>;

// Closes the reply when the worker's closure goes: after its answer, which
// then stands, or without one, when the task failed or never ran.
struct CloseWhenDropped {
  explicit CloseWhenDropped(std::shared_ptr<Reply> reply) : reply(std::move(reply)) {}
  CloseWhenDropped(const CloseWhenDropped&) = delete;
  CloseWhenDropped(CloseWhenDropped&&) = default;
  ~CloseWhenDropped() {
    if (reply) reply->close();
  }
  std::shared_ptr<Reply> reply;
};

// On the exchange lane, with the command's log context installed.
void run_vh_pipe_request(telemetry::Telemetry& telemetry, VhPipe& pipe, std::string_view request,
                         platform::SteadyTime deadline, FifoLock::Held held, Reply& reply) {
  auto outcome = send_vh_pipe_command(telemetry, *pipe.pipes, *pipe.clock, request, deadline);
  { FifoLock::Held released = std::move(held); }
  // Refused once the command stopped waiting: the late result is dropped.
  reply.send(std::move(outcome));
}

}  // namespace

Outcome usb_pipe_request(telemetry::Telemetry& telemetry, core::TaskRuntime& runtime, std::string command,
                         const std::shared_ptr<VhPipe>& pipe, platform::SteadyTime called_at) {
  auto& clock = *pipe->clock;
  const auto deadline = platform::saturating_add(called_at, pipe->budget);
  const std::string name(vh_command_name(command));
  auto held = pipe->vh_pipe_lock.acquire_until(clock, deadline);
  if (!held) return std::unexpected("VH pipe queue timed out (" + name + ")");

  auto reply = std::make_shared<Reply>();
  // The runtime's pool ends before the host's telemetry goes. One exchange
  // holds the lock at a time, so the exchange lane never queues behind
  // the commands that wait for it.
  auto job = telemetry::spawn_blocking(runtime, core::Lane::vh_pipe_exchange,
                                       [&telemetry, pipe, closer = CloseWhenDropped{reply}, deadline,
                                        request = std::move(command), held = std::move(*held)]() mutable {
                                         run_vh_pipe_request(telemetry, *pipe, request, deadline, std::move(held),
                                                             *closer.reply);
                                       });
  auto received = reply->receive_once(clock, deadline);
  if (received) return std::move(*received);
  if (received.error() == platform::ReceiveError::timed_out) {
    return std::unexpected("VH pipe request exceeded 30 seconds (" + name + ")");
  }
  // Closed without an answer: the exchange failed before it could send (one
  // that ends has sent), and its handle says how.
  auto failed = job.wait();
  return std::unexpected(telemetry::worker_failure_text("VH pipe", core::JobFailure{std::move(failed.error())}));
}

}  // namespace tarvelix::usb
