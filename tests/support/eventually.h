#pragma once
// Polling for results that other threads produce.

#include <chrono>
#include <thread>

namespace tarvelix::test_support {

// Polls `condition` for up to `limit`; true as soon as it holds.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace tarvelix::test_support
