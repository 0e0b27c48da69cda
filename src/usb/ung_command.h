#pragma once
// Runs a worker operation on the SDK state through the runner; the worker
// thread keeps the state alive for as long as it runs.
//
//   return run_ung_command(state, command, [](UngState& state) { return remove_server_enum(state); });

#include <memory>
#include <string_view>
#include <utility>

#include "usb/ung_state.h"

namespace tarvelix::usb {

template <class Operation>
auto run_ung_command(const std::shared_ptr<UngState>& state, std::string_view operation, Operation work) {
  return state->runner.run(operation, [state, work = std::move(work)]() mutable { return work(*state); });
}

}  // namespace tarvelix::usb
