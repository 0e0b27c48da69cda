#pragma once
// A VPN client account as it crosses the RPC (GetAccount, CreateAccount,
// SetAccount), and its PACK form both ways. Holds the account's passwords
// for the read-modify-write of the updaters; nothing here prints them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "softether/pack.h"

namespace tarvelix::softether {

using Bytes20 = std::array<std::uint8_t, 20>;

struct SoftEtherAccount {
  std::string account_name;
  std::string hostname;
  std::string proxy_name;
  std::string proxy_username;
  std::string proxy_password;
  std::string hub_name;
  std::string device_name;
  std::uint32_t port = 0;
  std::uint32_t port_udp = 0;
  std::uint32_t proxy_type = 0;
  std::uint32_t proxy_port = 0;
  std::uint32_t num_retry = 0;
  std::uint32_t retry_interval = 0;
  std::uint32_t max_connection = 0;
  bool use_encrypt = false;
  bool use_compress = false;
  bool half_connection = false;
  bool no_routing_tracking = false;
  std::uint32_t additional_connection_interval = 0;
  std::uint32_t connection_disconnect_span = 0;
  bool hide_status_window = false;
  bool hide_nic_info_window = false;
  bool require_monitor_mode = false;
  bool require_bridge_routing_mode = false;
  bool disable_qos = false;
  bool from_admin_pack = false;
  bool no_tls1 = false;
  bool no_udp_acceleration = false;
  Bytes20 host_unique_key{};
  std::uint32_t auth_type = 0;
  std::string username;
  // Authentication data; only the group that auth_type selects is sent.
  Bytes20 hashed_password{};            // 1
  std::string plain_password;           // 2
  std::optional<Bytes> client_x;        // 3
  std::optional<Bytes> client_k;        // 3
  std::string secure_public_cert_name;  // 4
  std::string secure_private_key_name;  // 4
  bool startup_account = false;
  bool check_server_cert = false;
  std::optional<Bytes> server_cert;

  bool operator==(const SoftEtherAccount&) const = default;
};

// A new account with the client's creation defaults (anonymous, encrypted,
// endless retries every 15 s, one connection).
SoftEtherAccount new_account(std::string account_name, std::string hostname, std::uint32_t port, std::string hub_name,
                             std::string username, std::string device_name);

// Appends the account's elements to `pack` in the order the client expects.
void build_account_pack(SoftEtherPack& pack, const SoftEtherAccount& account);

// Reads a GetAccount reply; missing or mistyped elements give defaults.
SoftEtherAccount account_from_pack(const SoftEtherPack& reply);

}  // namespace tarvelix::softether
