#pragma once
// The command usb_pipe_request: one request text to the VirtualHere client
// and its reply text back, within 30 s of the command's start. The budget
// covers waiting for vh_pipe_lock, connecting, writing and reading; the
// exchange is handed on to `runtime` (it runs on the command's own lane
// thread) with the caller's log context,
// holding the lock until it ends, even when the command has stopped waiting
// for it; its slow-I/O warnings go to `telemetry`.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/task_runtime.h"
#include "telemetry/telemetry.h"
#include "usb/vh_pipe.h"

namespace tarvelix::usb {

inline constexpr std::chrono::seconds kVhPipeRequestBudget{30};

std::expected<std::string, std::string> usb_pipe_request(telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
                                                         std::string command, const std::shared_ptr<VhPipe>& pipe);

}  // namespace tarvelix::usb
