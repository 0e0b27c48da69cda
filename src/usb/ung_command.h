#pragma once
// The placement of every asynchronous SDK command: its worker operation runs
// on the SDK state through the runner, under the command's name; the worker
// thread keeps the state alive for as long as it runs.
//
//   operation(name, Kind::async, usb::on_ung_runner,
//             params(placed(state<usb::UngState>("state"))), usb::ung_remove_server_enum)

#include <memory>
#include <string_view>
#include <utility>

#include "core/task_runtime.h"
#include "usb/ung_state.h"

namespace tarvelix::usb {

struct OnUngRunner {
  static constexpr core::Lane lane = core::Lane::usb_sdk;
  static constexpr std::string_view listed_as = "usb::on_ung_runner";
  // `work` takes UngState& first.
  template <class Work>
  auto operator()(std::string_view name, const std::shared_ptr<UngState>& state, Work work) const {
    return state->runner.run(name, [state, work = std::move(work)]() mutable { return work(*state); });
  }
};
inline constexpr OnUngRunner on_ung_runner{};

}  // namespace tarvelix::usb
