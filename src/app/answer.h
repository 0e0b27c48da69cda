#pragma once
// How results and error values become what the page receives.

#include <expected>
#include <string>

#include "core/json.h"
#include "core/native_log_error.h"
#include "shell/shell.h"

namespace tarvelix::app {

// The failure value of a failed native operation: its JSON object, or the
// writing error's message as a JSON string when it cannot be written.
core::Json map_command_error(const core::NativeLogError& error);

void answer(shell::Responder& responder, core::Json result);
void answer(shell::Responder& responder, std::expected<core::Json, std::string> outcome);
void answer(shell::Responder& responder, std::expected<core::Json, core::NativeLogError> outcome);

}  // namespace tarvelix::app
