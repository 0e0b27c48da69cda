/*
 * Takes a named network connection down and up again through the COM network-connection objects.
 * The restart enters a COM apartment, looks the connection up by name to get its GUID, and does
 * every later step by that GUID. The first failing step ends the restart with its own error text;
 * no step is tried twice.
 */
#include "vpn_client/tcp_ack_restart.h"

#include <string>

#include "platform/platform.h"
#include "platform/windows/com_error.h"
#include "vpn_client/tcp_ack_targets.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;

CommandError netadapter_error(std::string message) {
  return softether::command_error_from_string(-1, "netadapter", std::move(message));
}

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// Walks the list in its order and stops at the first match. An entry whose properties could not be
// read ends the search with an error, but only when it comes before the match.
std::expected<platform::Guid, CommandError> find_connection(const platform::NetworkConnections& connections,
                                                            std::string_view name) {
  const auto listed = connections.connections();
  if (!listed) {
    const std::string call = listed.error().call == platform::NetworkListCall::create_instance
                                 ? "CoCreateInstance INetConnectionManager failed: "
                                 : "EnumConnections failed: ";
    return std::unexpected(netadapter_error(call + platform::com_error_text(listed.error().error)));
  }
  for (const auto& entry : *listed) {
    if (!entry) {
      return std::unexpected(
          netadapter_error("INetConnection.GetProperties failed: " + platform::com_error_text(entry.error())));
    }
    // An entry can be read without error and still hold no properties, so the inner value is
    // tested before its name.
    if (*entry && (*entry)->name == name) return (*entry)->guid;
  }
  return std::unexpected(netadapter_error("network adapter " + quoted(name) + " not found for restart"));
}

}  // namespace

std::expected<void, CommandError> restart_network_adapter(const platform::Platform& platform,
                                                          std::string_view connection_name) {
  // Declared first so that it is destroyed last: the apartment has to stay open for the COM calls
  // below, on the error returns too.
  auto apartment = init_com_sta();
  if (!apartment) return std::unexpected(std::move(apartment.error()));
  auto& connections = *platform.network_connections;
  const auto connection = find_connection(connections, connection_name);
  if (!connection) return std::unexpected(connection.error());
  // Lookup and proxy blanket come before the disconnect, so a failure in either returns before the
  // connection is taken down.
  if (auto blanket = connections.set_proxy_blanket(*connection); !blanket) {
    return std::unexpected(softether::command_error_from_string(
        -1, "com", "CoSetProxyBlanket INetConnection failed: " + platform::com_error_text(blanket.error())));
  }
  if (auto down = connections.disconnect(*connection); !down) {
    return std::unexpected(netadapter_error("disconnect network adapter " + quoted(connection_name) +
                                            " failed: " + platform::com_error_text(down.error())));
  }
  platform.clock->sleep_for(kAdapterRestartPause);
  if (auto up = connections.connect(*connection); !up) {
    return std::unexpected(netadapter_error("connect network adapter " + quoted(connection_name) +
                                            " failed: " + platform::com_error_text(up.error())));
  }
  return {};
}

}  // namespace tarvelix::vpn_client
