#pragma once
// How results and error values become what the page receives.

#include <expected>
#include <string>
#include <type_traits>

#include "core/json.h"
#include "core/native_log_error.h"
#include "shell/shell.h"

namespace tarvelix::app {

// The failure value of a failed native operation: its JSON object, or the
// writing error's message as a JSON string when it cannot be written.
core::Json map_command_error(const core::NativeLogError& error);

void answer(shell::Responder& responder, core::Json result);
void reject(shell::Responder& responder, std::string text);
void reject(shell::Responder& responder, const core::NativeLogError& error);

// A value as its JSON form (nothing as null), an error as its page value.
template <class T, class E>
void answer(shell::Responder& responder, std::expected<T, E> outcome) {
  if (!outcome) return reject(responder, std::move(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    answer(responder, core::Json(nullptr));
  } else {
    answer(responder, core::Json(std::move(*outcome)));
  }
}

}  // namespace tarvelix::app
