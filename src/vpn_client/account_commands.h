#pragma once
// The account commands whose work is more than one client call. Creating the
// default account runs on the command lock; the others are handlers in the
// command frame, with records of their own around it.

#include <expected>
#include <string>

#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/command_frame.h"

namespace tarvelix::vpn_client {

std::expected<bool, std::string> ov_client_exist_account(CommandFrame& frame);
std::expected<void, softether::CommandError> ov_client_create_default_account(VpnClient& client,
                                                                              const softether::SoftEtherConfig& config);
// `password` reaches the client's password step only; no record shows it.
std::expected<void, std::string> ov_client_create_account(CommandFrame& frame, std::string server, std::string hub,
                                                          std::string username, std::string password);

}  // namespace tarvelix::vpn_client
