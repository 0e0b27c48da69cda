#pragma once
// Renaming a network connection (the name Windows shows among the network
// connections, the adapter inventory's NetConnectionId) through the
// connection objects.

#include <expected>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/network_connections.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {

// Blocking; COM is initialised on the calling thread for the call. Both
// names are trimmed of Unicode white space and then compared byte for byte.
// Equal names, or a current name that no connection has while one already
// has the new name (an earlier call did it), succeed without a change or a
// record; a change writes one info record with the elapsed milliseconds.
// Always true on success.
std::expected<bool, std::string> rename_network_adapter(platform::NetworkConnections& connections,
                                                        const platform::Clock& clock, telemetry::Telemetry& telemetry,
                                                        std::string_view current_name, std::string_view new_name);

}  // namespace tarvelix::network
