#pragma once
// The road of every VPN client command but ov_client_init, inside its
// operation records: `config` is validated (a failure answers the plain
// validation text, with no worker and no lock), then the operation runs on a
// thread of the host's blocking pool with the call's log context, holding the
// command lock. A CommandError answers its compact JSON text; work that
// ends abnormally answers the CommandError of code -1 and source "thread"
// whose message is "<operation> worker failed: task <n> panicked with
// message <quoted text>".
//
//   return run_ov_client_command(client, command, std::move(config),
//       [](VpnClient& client, const SoftEtherConfig& config) { return rpc_create_vlan(...); });

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "softether/command_error.h"
#include "softether/config.h"
#include "telemetry/native_worker.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

// The value of an operation that answers std::expected<T, CommandError>.
template <class Operation>
using OperationValue =
    typename std::invoke_result_t<Operation&, VpnClient&, const softether::SoftEtherConfig&>::value_type;

template <class Operation>
std::expected<OperationValue<Operation>, std::string> run_ov_client_command(VpnClient& client,
                                                                            std::string_view operation,
                                                                            softether::SoftEtherConfig config,
                                                                            Operation work) {
  if (auto valid = softether::validate_softether_config(config); !valid) return std::unexpected(valid.error());
  // The configuration and the operation's arguments go with the worker's
  // closure, so they are dropped when it ends.
  auto finished = telemetry::run_worker(
      client.runtime(), operation,
      [&client, name = std::string(operation), config = std::move(config), work = std::move(work)]() mutable {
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
