#pragma once
// The plain named threads of the prepare sequence: started for one call,
// joined without a time limit, their CommandError handed back unchanged. A
// thread that cannot start, or that ends abnormally, is a CommandError of
// code -1 and source "thread" of its own. The caller's log context goes
// with the work, so its records belong to the same call.

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/log_context.h"
#include "core/thread.h"
#include "softether/command_error.h"

namespace tarvelix::vpn_client {

template <class Work>
auto run_on_prepare_thread(const std::string& name, Work work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  std::optional<Result> outcome;
  auto thread = core::spawn_thread({.name = name}, [&, context = core::current_log_context()]() mutable {
    core::run_with_log_context(std::move(context), [&] { outcome.emplace(work()); });
  });
  if (!thread) {
    return std::unexpected(
        softether::command_error_from_string(-1, "thread", "failed to start " + name + " thread: " + thread.error()));
  }
  thread->join();
  // What the fault carried was reported on its thread; only that it happened is told.
  if (!outcome) return std::unexpected(softether::command_error_from_string(-1, "thread", name + " thread panicked"));
  return std::move(*outcome);
}

}  // namespace tarvelix::vpn_client
