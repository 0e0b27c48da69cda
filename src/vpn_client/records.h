#pragma once
// The VPN client commands' own records, written to the host's telemetry:
// module "app::ov_client_cmd", an empty object as fields, in the current log
// context; and the warning that reports a tolerated CommandError.

#include <string_view>

#include "softether/command_error.h"
#include "telemetry/telemetry.h"

namespace tarvelix::vpn_client {

void ov_client_record(telemetry::Telemetry& telemetry, std::string_view level, std::string_view event,
                      std::string_view message);

// "[OV_CLIENT][<label>] code=<code> source=<source> message=<message>";
// the error's operation and cause are not shown.
void log_ov_client_warning(telemetry::Telemetry& telemetry, std::string_view label,
                           const softether::CommandError& error);

}  // namespace tarvelix::vpn_client
