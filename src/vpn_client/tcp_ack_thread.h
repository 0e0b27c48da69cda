#pragma once
// The TCP-ACK tuning's own threads: started for one call, joined without a
// time limit, carrying no log context (a new thread's is empty). A thread
// that cannot start or ends abnormally gives the CommandError of source
// "thread": "failed to start <name> thread: <reason>" or "<name> thread
// panicked".

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/thread.h"
#include "softether/command_error.h"

namespace tarvelix::vpn_client {

// `work` answers std::expected<T, CommandError>; so does the call.
template <class Work>
std::invoke_result_t<Work&> run_on_tcp_ack_thread(const std::string& name, Work work) {
  std::optional<std::invoke_result_t<Work&>> outcome;
  auto thread = core::spawn_thread({.name = name}, [&] { outcome.emplace(work()); });
  if (!thread) {
    return std::unexpected(
        softether::command_error_from_string(-1, "thread", "failed to start " + name + " thread: " + thread.error()));
  }
  thread->join();
  if (!outcome) return std::unexpected(softether::command_error_from_string(-1, "thread", name + " thread panicked"));
  return std::move(*outcome);
}

}  // namespace tarvelix::vpn_client
