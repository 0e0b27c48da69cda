#pragma once
// The logged wait until the VPN client's administration RPC answers: a
// ready record with the milliseconds it took, or the warning
// "softether_rpc_wait" and the wait's own error.

#include <expected>

#include "softether/command_error.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

std::expected<void, softether::CommandError> wait_rpc_ready_logged(const VpnClient& client);

}  // namespace tarvelix::vpn_client
