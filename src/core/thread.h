#pragma once
// Named threads. The full name is kept for texts (panic lines); the OS gets
// the first 15 bytes.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarvelix::core {

// Name of the calling thread as set by set_current_thread_name or by the
// name option of spawn_thread; empty for an unnamed thread.
const std::string& current_thread_name();
void set_current_thread_name(std::string name);

struct ThreadOptions {
  std::string name{};          // empty: unnamed
  std::size_t stack_size = 0;  // 0: the system default
};

// Starts a thread running `body`; a panic inside ends only that thread.
// Error text when the thread cannot be created.
std::expected<std::jthread, std::string> spawn_thread(ThreadOptions options, std::function<void()> body);

// spawn_thread whose body runs with a copy of the caller's current log
// context (core/log_context.h), taken at the call, so that the thread's
// records belong to the caller's operation.
std::expected<std::jthread, std::string> spawn_thread_with_log_context(ThreadOptions options,
                                                                       std::function<void()> body);

// Why a thread run to its end gave no value: it could not start (the reason),
// or its work panicked (nullopt; the panic was reported on that thread).
struct JoinedThreadFailure {
  std::optional<std::string> spawn_error;
};

// Runs `work` on a thread that `spawn` starts and joins it, however long it takes.
template <class Work>
std::expected<std::invoke_result_t<Work&>, JoinedThreadFailure> run_joined_thread(decltype(&spawn_thread) spawn,
                                                                                  ThreadOptions options, Work& work) {
  std::optional<std::invoke_result_t<Work&>> outcome;
  auto thread = spawn(std::move(options), [&] { outcome.emplace(work()); });
  if (!thread) return std::unexpected(JoinedThreadFailure{std::move(thread.error())});
  thread->join();
  if (!outcome) return std::unexpected(JoinedThreadFailure{std::nullopt});
  return std::move(*outcome);
}

}  // namespace tarvelix::core
