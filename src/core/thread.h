#pragma once
// Named threads. The full name is kept for texts (panic lines); the OS gets
// the first 15 bytes.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace tarvelix::core {

// Name of the calling thread as set by set_current_thread_name / spawn_named;
// empty for an unnamed thread.
const std::string& current_thread_name();
void set_current_thread_name(std::string name);

struct ThreadOptions {
  std::string name{};           // empty: unnamed
  std::size_t stack_size = 0;   // 0: the system default
};

// Starts a thread running `body`; a panic inside ends only that thread.
// Error text when the thread cannot be created.
std::expected<std::jthread, std::string> spawn_thread(ThreadOptions options, std::function<void()> body);

}  // namespace tarvelix::core
