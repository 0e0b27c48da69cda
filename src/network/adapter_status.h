#pragma once
// The status word of an adapter in the manner of the Control Panel's
// network connections window: by its connection status when the
// network-connections objects gave one, else by its operational state; a
// connected adapter shows what its network profile says.

#include <cstdint>
#include <optional>
#include <string>

#include "network/network_profiles.h"

namespace tarvelix::network {

struct StatusWord {
  std::string key;                  // "connected", "cableUnplugged", "profileName", ...
  std::optional<std::string> text;  // the profile name, or the code of "unknownWithCode"

  friend bool operator==(const StatusWord&, const StatusWord&) = default;
};

// `connection_status` is the adapter's NETCON_STATUS, `oper_status` its
// IF_OPER_STATUS. Wireless adapters that are disconnected or without media
// are "notConnected"; an unknown code is "unknownWithCode" with the code in
// decimal (a connection status read as signed 32 bits).
StatusWord adapter_status_text(std::optional<std::uint32_t> connection_status, std::uint16_t oper_status,
                               bool is_wireless, const std::optional<NetworkProfile>& profile);

}  // namespace tarvelix::network
