#pragma once
// The virtual NIC commands whose work is more than one client call: handlers
// in the command frame, with records of their own around it. Answers: the
// page forms of NicInfo (null for no NIC).

#include <expected>
#include <string>

#include "core/json.h"
#include "vpn_client/command_frame.h"

namespace tarvelix::vpn_client {

std::expected<core::Json, std::string> ov_client_list_nic(CommandFrame& frame);
std::expected<core::Json, std::string> ov_client_query_nic(CommandFrame& frame);
std::expected<core::Json, std::string> ov_client_ensure_nic_ready(CommandFrame& frame);

}  // namespace tarvelix::vpn_client
