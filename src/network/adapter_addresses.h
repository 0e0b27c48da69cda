#pragma once
// The IP Helper adapter list as the network commands use it: one record per
// real adapter (the loopback adapter, adapters without a connection name and
// adapters without a name left out), with its names, GUID forms, physical
// address, interface identifiers, operational state and whether it is
// wireless. No IP addresses.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip_helper.h"

namespace tarvelix::network {

struct AdapterAddressRecord {
  std::string name;                        // Description, or FriendlyName when that is empty
  std::string friendly_name;               // the connection name, untrimmed, never blank
  std::string guid;                        // adapter key
  std::string adapter_name;                // braced GUID, for registry paths
  std::optional<std::string> mac_address;  // "00:1A:2B:3C:4D:5E", at most 8 bytes
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  std::uint16_t oper_status = 0;  // IF_OPER_STATUS; 0 for a value beyond 16 bits
  bool is_wireless = false;

  friend bool operator==(const AdapterAddressRecord&, const AdapterAddressRecord&) = default;
};

// The first buffer offered to the adapter list, in bytes.
inline constexpr std::uint32_t first_adapter_buffer_size = 15000;

// GetAdaptersAddresses from a first buffer of first_adapter_buffer_size
// bytes, grown to the size each too-small call asks for, with no limit: the
// last call (success, no_data or another code).
platform::AdapterAddressesCall call_adapter_addresses(const platform::IpHelper& ip_helper);

// The raw adapter list, in its order. Fails only when the list call does:
// "GetAdaptersAddresses failed: " and the code in decimal; no_data is the
// empty list.
std::expected<std::vector<platform::IpAdapterAddresses>, std::string> read_adapter_list(
    const platform::IpHelper& ip_helper);

// The records of read_adapter_list's entries, in the list's order.
std::expected<std::vector<AdapterAddressRecord>, std::string> list_adapter_addresses(
    const platform::IpHelper& ip_helper);

// The record of one list entry, nullopt when the entry is skipped.
std::optional<AdapterAddressRecord> adapter_address_record(const platform::IpAdapterAddresses& adapter);

}  // namespace tarvelix::network
