#pragma once
// The `config` argument of the VPN client commands: what they work on and
// the default account's values, its JSON decoding and its validation.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/decode.h"

namespace tarvelix::softether {

struct SoftEtherAccountDetail {
  std::uint32_t max_tcp = 0;
  std::uint32_t interval = 0;
  std::uint32_t ttl = 0;
  bool half = false;
  bool bridge = false;
  bool monitor = false;
  bool notrack = false;
  bool noqos = false;
  bool operator==(const SoftEtherAccountDetail&) const = default;
};

struct SoftEtherConfig {
  std::string account_name;
  std::string nic_name;
  std::string interface_name;
  std::string service_name;
  std::vector<std::string> conflicting_services;
  std::string bridge_hub;
  std::string cascade_name;
  std::string hosts_path;
  std::string hosts_marker;
  std::string internet_dns;
  std::string default_server;
  std::string default_hub;
  std::string default_password;
  SoftEtherAccountDetail account_detail;
  bool operator==(const SoftEtherConfig&) const = default;
};

// An object with every key (others ignored), or an array of the values in
// declaration order. Checks types only; validate_softether_config does the rest.
core::decode::Result<SoftEtherConfig> decode_softether_config(const core::Json& value);
core::decode::Result<SoftEtherAccountDetail> decode_softether_account_detail(const core::Json& value);

// The first failing group's message: "invalid SoftEther target name",
// "SoftEther service cannot conflict with itself", "invalid default SoftEther
// account configuration", "invalid network runtime configuration".
std::expected<void, std::string> validate_softether_config(const SoftEtherConfig& config);

}  // namespace tarvelix::softether
