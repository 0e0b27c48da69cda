#pragma once
// Making the VPN client ready for use in one call: its service running and
// the conflicting ones stopped, its RPC answering (with the manager's help
// if needed), the default account and the virtual NIC present, the NIC's
// network connection carrying the configured name, and that connection's
// DNS servers from DHCP. The first failure that is not only warned about
// ends the sequence; nothing done before it is undone.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "network/dns_settings_entry.h"
#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/prepare_warm_up.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

inline constexpr const char* kRenameAdapterThread = "ov-client-rename-network-adapter";
inline constexpr const char* kResetDnsThread = "ov-client-reset-prepare-dns";

struct PrepareTiming {
  WarmUpTiming warm_up{};
  // Further adapter queries after the first, while the NIC's connection
  // has not shown up, each after this pause.
  int adapter_retries = 5;
  std::chrono::milliseconds adapter_pause{600};
};

// Drops every ":" and "-" and upper-cases ASCII letters; nothing else changes.
std::string normalize_mac(std::string_view mac);

// Runs on the caller's thread, which holds the command lock. A NIC whose
// connection never shows up is a success without rename or DNS reset; a
// warning record says so.
std::expected<void, softether::CommandError> prepare_vpn_client(VpnClient& client, network::DnsSettingsEntry& dns_entry,
                                                                const softether::SoftEtherConfig& config,
                                                                std::string_view plugin_dir,
                                                                const PrepareTiming& timing = {});

}  // namespace tarvelix::vpn_client
