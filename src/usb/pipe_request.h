#pragma once
// The command usb_pipe_request: one request text to the VirtualHere client
// and its reply text back, within 30 s of the call (VhPipe::budget), queue
// time included. The budget covers waiting for vh_pipe_lock, connecting,
// writing and reading. The exchange runs on a lane of its own, with the
// caller's log context, so that the command can stop waiting at the
// deadline whatever the exchange is doing; it holds the lock until it ends,
// even when the command has stopped waiting for it. Its slow-I/O warnings
// go to `telemetry`.

#include <expected>
#include <memory>
#include <string>

#include "core/task_runtime.h"
#include "telemetry/telemetry.h"
#include "usb/vh_pipe.h"

namespace tarvelix::usb {

// `called_at` is when the host took the call, on the pipe's clock.
std::expected<std::string, std::string> usb_pipe_request(telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
                                                         std::string command, const std::shared_ptr<VhPipe>& pipe,
                                                         platform::SteadyTime called_at);

}  // namespace tarvelix::usb
