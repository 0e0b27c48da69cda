#pragma once
// The VPN client operations' own named threads: started for one call, joined
// without a time limit, their CommandError handed back unchanged. A thread that
// cannot start, or that ends abnormally, is a CommandError of code -1 and
// source "thread" of its own: "failed to start <name> thread: <reason>" or
// "<name> thread panicked".

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/thread.h"
#include "softether/command_error.h"

namespace tarvelix::vpn_client {

// Whether the work's records belong to the calling operation (its log context
// goes along) or to no call (a new thread's empty context).
enum class ThreadLogContext { caller, none };

// `work` answers std::expected<T, CommandError>; so does the call.
template <class Work>
auto run_on_own_thread(const std::string& name, ThreadLogContext log_context, Work work)
    -> std::invoke_result_t<Work&> {
  // A new thread starts with the empty context.
  const auto spawn = log_context == ThreadLogContext::caller ? core::spawn_thread_with_log_context : core::spawn_thread;
  auto outcome = core::run_joined_thread(spawn, {.name = name}, work);
  if (outcome) return *std::move(outcome);
  const auto& spawn_error = outcome.error().spawn_error;
  // What a fault carried was reported on its thread; only that it happened is told.
  return std::unexpected(softether::command_error_from_string(
      -1, "thread", spawn_error ? "failed to start " + name + " thread: " + *spawn_error : name + " thread panicked"));
}

}  // namespace tarvelix::vpn_client
