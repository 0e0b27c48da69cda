#pragma once
// The command usb_pipe_request: one request text to the VirtualHere client
// and its reply text back, within 30 s of the command's start. The budget
// covers waiting for vh_pipe_lock, connecting, writing and reading; the
// exchange runs on the blocking pool with the caller's log context, holding
// the lock until it ends, even when the command has stopped waiting for it.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "usb/vh_pipe.h"

namespace tarvelix::usb {

inline constexpr std::chrono::seconds kVhPipeRequestBudget{30};

std::expected<std::string, std::string> usb_pipe_request(std::string command, const std::shared_ptr<VhPipe>& pipe);

}  // namespace tarvelix::usb
