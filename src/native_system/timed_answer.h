#pragma once
// An operation's answer with its timing record: the operation runs, then
// `record(answer, elapsed_ms)` is written whatever the outcome.

#include <chrono>
#include <cstdint>

#include "native_system/command_output.h"
#include "platform/clock.h"

namespace tarvelix::native_system {

template <class Operation, class Record>
NativeCommandOutput timed_answer(const platform::Clock& clock, Operation operation, Record record) {
  const auto begun = clock.steady_now();
  auto answer = operation();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - begun);
  record(answer, static_cast<std::int64_t>(elapsed.count()));
  return answer;
}

}  // namespace tarvelix::native_system
