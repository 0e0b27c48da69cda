#pragma once
// Polling for results that other threads produce.

#include <chrono>
#include <thread>

namespace tarvelix::test_support {

// How long a test waits for what it expects before it calls it missing. A
// wait ends as soon as its condition holds, so the bound only guards a
// hang, and it is generous: sanitized suites, sixteen at once on two cores,
// take many times their usual time.
inline constexpr std::chrono::milliseconds kPatience{60'000};

// Polls `condition` every `period` for up to `limit`; true as soon as it holds.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds period = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(period);
  }
  return condition();
}

}  // namespace tarvelix::test_support
