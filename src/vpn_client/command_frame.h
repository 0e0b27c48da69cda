#pragma once
// The road of every VPN client command but ov_client_init, inside its
// operation records: `config` is validated (a failure answers the plain
// validation text, with no worker and no lock), then the operation runs in
// place on the command's lane thread (telemetry::run_worker) with the call's
// log context, holding the command lock. A CommandError answers its compact
// JSON text; work that ends abnormally answers the CommandError of code -1
// and source "thread" whose message is "<operation> worker failed: task <n>
// panicked with message <quoted text>".
//
// Two placements put a command on it. on_command_lock runs the operation
// there, which takes the client and the configuration first:
//
//   operation(name, Kind::async, vpn_client::on_command_lock,
//             params(placed(config), placed(client)), vpn_client::on_configured_nic<softether::rpc_delete_vlan>)
//
// in_command_frame lends the handler the frame itself instead, in the call,
// for a command that writes records of its own before the validation or
// after the lock is released:
//
//   std::expected<core::Json, std::string> ov_client_list_nic(CommandFrame& frame) {
//     auto nics = frame.run(list_operation);  // validation, worker, lock
//     ... its observation to frame.telemetry() ...

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/task_runtime.h"
#include "softether/command_error.h"
#include "softether/config.h"
#include "telemetry/native_worker.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

// The value of an operation that answers std::expected<T, CommandError>.
template <class Operation>
using OperationValue =
    typename std::invoke_result_t<Operation&, VpnClient&, const softether::SoftEtherConfig&>::value_type;

// One command's way onto the road.
class CommandFrame {
 public:
  CommandFrame(std::string_view name, softether::SoftEtherConfig config, std::shared_ptr<VpnClient> client)
      : name_(name), config_(std::move(config)), client_(std::move(client)) {}

  VpnClient& client() const { return *client_; }
  telemetry::Telemetry& telemetry() const { return client_->telemetry(); }

  // Runs `work(VpnClient&, const SoftEtherConfig&)` on the road, once: the
  // configuration and the operation's arguments go with the worker's
  // closure, so they are dropped when it ends.
  template <class Operation>
  std::expected<OperationValue<Operation>, std::string> run(Operation work);

 private:
  std::string_view name_;  // the command's, from the table
  softether::SoftEtherConfig config_;
  std::shared_ptr<VpnClient> client_;
};

struct OnCommandLock {
  static constexpr core::Lane lane = core::Lane::vpn_client;
  static constexpr std::string_view listed_as = "vpn_client::on_command_lock";
  template <class Operation>
  auto operator()(std::string_view name, softether::SoftEtherConfig config, std::shared_ptr<VpnClient> client,
                  Operation work) const {
    return CommandFrame(name, std::move(config), std::move(client)).run(std::move(work));
  }
};
inline constexpr OnCommandLock on_command_lock{};

struct InCommandFrame {
  static constexpr core::Lane lane = core::Lane::vpn_client;
  static constexpr std::string_view listed_as = "vpn_client::in_command_frame";
  // `work` takes CommandFrame& first.
  template <class Work>
  auto operator()(std::string_view name, softether::SoftEtherConfig config, std::shared_ptr<VpnClient> client,
                  Work work) const {
    CommandFrame frame(name, std::move(config), std::move(client));
    return work(frame);
  }
};
inline constexpr InCommandFrame in_command_frame{};

template <class Operation>
std::expected<OperationValue<Operation>, std::string> CommandFrame::run(Operation work) {
  if (auto valid = softether::validate_softether_config(config_); !valid) return std::unexpected(valid.error());
  auto finished = telemetry::run_worker(
      client_->runtime(), name_,
      [&client = *client_, name = std::string(name_), config = std::move(config_), work = std::move(work)]() mutable {
        return client.lock().hold(name, [&] {
          client.run_operation_hook(name);
          return work(client, config);
        });
      });
  if (!finished) {
    return std::unexpected(
        softether::command_error_to_json(softether::command_error_from_string(-1, "thread", finished.error())));
  }
  if (!*finished) return std::unexpected(softether::command_error_to_json(finished->error()));
  if constexpr (std::is_void_v<OperationValue<Operation>>) {
    return {};
  } else {
    return std::move(**finished);
  }
}

}  // namespace tarvelix::vpn_client
