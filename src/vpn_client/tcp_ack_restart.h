#pragma once
// Restarting a network connection so that the TCP/IP stack takes up changed
// interface values: disconnect, a pause of 800 ms on the platform's clock,
// connect, through the network-connection objects.

#include <chrono>
#include <expected>
#include <string_view>

#include "softether/command_error.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

inline constexpr std::chrono::milliseconds kAdapterRestartPause{800};

// The first connection whose name is `connection_name` byte for byte, on the
// calling thread in a COM apartment of its own. Its status is not looked at:
// a disconnected connection is still disconnected and connected. Errors
// (code -1): source "com" for the apartment and the proxy blanket,
// "netadapter" for the rest, "network adapter `<name>` not found for
// restart" when no connection has the name.
std::expected<void, softether::CommandError> restart_network_adapter(const platform::Platform& platform,
                                                                     std::string_view connection_name);

}  // namespace tarvelix::vpn_client
