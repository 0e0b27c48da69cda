#pragma once
// The IP Helper lists the network code reads: the adapter list of
// GetAdaptersAddresses (address family unspecified, flags 0), the IPv4
// forward table of GetIpForwardTable2 and the IPv4 unicast address table of
// GetUnicastIpAddressTable; and the changes the IPv4 settings make to the
// last two (the unicast address and forward entry functions). Each call
// answers the Win32 code the Windows call returns; the adapter list also
// models the caller's buffer, so a buffer that is too small answers
// buffer_overflow with the size needed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

inline constexpr std::uint16_t address_family_inet = 2;  // AF_INET

// One adapter of the list, the fields the network code reads. The wide
// texts are already UTF-8 (a Windows build converts them on reading).
struct IpAdapterAddresses {
  // The narrow AdapterName ("{GUID}"), bytes as Windows gives them; nullopt
  // for a null name.
  std::optional<std::string> adapter_name{};
  std::string description{};
  std::string friendly_name{};
  // PhysicalAddressLength bytes.
  std::vector<std::uint8_t> physical_address{};
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  std::uint32_t if_type = 0;      // IFTYPE: 6 ethernet, 24 loopback, 71 IEEE 802.11
  std::uint32_t oper_status = 0;  // IF_OPER_STATUS: 1 up ... 7 lower layer down

  friend bool operator==(const IpAdapterAddresses&, const IpAdapterAddresses&) = default;
};

struct AdapterAddressesCall {
  std::uint32_t result = windows_errors::success.code;
  // For buffer_overflow: the buffer size the list needs.
  std::uint32_t size_needed = 0;
  // For success: the list in its order.
  std::vector<IpAdapterAddresses> adapters{};

  friend bool operator==(const AdapterAddressesCall&, const AdapterAddressesCall&) = default;
};

// One MIB_IPFORWARD_ROW2, the fields the network code reads.
struct Ipv4ForwardRow {
  std::uint64_t interface_luid = 0;
  std::uint32_t interface_index = 0;
  std::uint16_t destination_family = address_family_inet;
  std::array<std::uint8_t, 4> destination{};
  std::uint8_t prefix_length = 0;
  std::array<std::uint8_t, 4> next_hop{};
  std::uint32_t metric = 0;

  friend bool operator==(const Ipv4ForwardRow&, const Ipv4ForwardRow&) = default;
};

struct ForwardTableCall {
  std::uint32_t result = windows_errors::success.code;
  std::vector<Ipv4ForwardRow> rows{};  // for success, in the table's order

  friend bool operator==(const ForwardTableCall&, const ForwardTableCall&) = default;
};

// The lifetime Windows calls infinite (0xffffffff): an address that never expires.
inline constexpr std::uint32_t infinite_lifetime = 0xffffffff;

// NL_PREFIX_ORIGIN / NL_SUFFIX_ORIGIN and NL_DAD_STATE values.
namespace address_origins {
inline constexpr std::uint32_t manual = 1;
inline constexpr std::uint32_t dhcp = 3;
inline constexpr std::uint32_t unchanged = 16;
}  // namespace address_origins
namespace dad_states {
inline constexpr std::uint32_t tentative = 1;
inline constexpr std::uint32_t duplicate = 2;
inline constexpr std::uint32_t deprecated = 3;
inline constexpr std::uint32_t preferred = 4;
}  // namespace dad_states

// One MIB_UNICASTIPADDRESS_ROW of the IPv4 family, the fields the network
// code reads and sets.
struct Ipv4UnicastRow {
  std::uint64_t interface_luid = 0;
  std::uint32_t interface_index = 0;
  std::array<std::uint8_t, 4> address{};
  std::uint32_t prefix_origin = address_origins::unchanged;
  std::uint32_t suffix_origin = address_origins::unchanged;
  std::uint32_t valid_lifetime = infinite_lifetime;
  std::uint32_t preferred_lifetime = infinite_lifetime;
  std::uint8_t on_link_prefix_length = 255;  // 255: not set
  bool skip_as_source = false;
  std::uint32_t dad_state = 0;

  friend bool operator==(const Ipv4UnicastRow&, const Ipv4UnicastRow&) = default;
};

struct UnicastTableCall {
  std::uint32_t result = windows_errors::success.code;
  std::vector<Ipv4UnicastRow> rows{};  // for success, in the table's order

  friend bool operator==(const UnicastTableCall&, const UnicastTableCall&) = default;
};

// What InitializeUnicastIpAddressEntry leaves in a row: both origins
// unchanged, both lifetimes infinite, the prefix length 255 (unset), the
// rest zero. The default member values above.
inline Ipv4UnicastRow initialized_unicast_row() { return {}; }

class IpHelper {
 public:
  virtual ~IpHelper() = default;

  // GetAdaptersAddresses into a buffer of `buffer_size` bytes.
  virtual AdapterAddressesCall get_adapters_addresses(std::uint32_t buffer_size) const = 0;
  // GetIpForwardTable2 for AF_INET.
  virtual ForwardTableCall get_ipv4_forward_table() const = 0;
  // GetUnicastIpAddressTable for AF_INET.
  virtual UnicastTableCall get_ipv4_unicast_table() const = 0;

  // CreateUnicastIpAddressEntry: object_already_exists when the interface has the address.
  virtual std::uint32_t create_unicast_entry(const Ipv4UnicastRow& row) = 0;
  // DeleteUnicastIpAddressEntry of a row as the table gave it.
  virtual std::uint32_t delete_unicast_entry(const Ipv4UnicastRow& row) = 0;
  // CreateIpForwardEntry2 of a row built after InitializeIpForwardEntry.
  virtual std::uint32_t create_forward_entry(const Ipv4ForwardRow& row) = 0;
  // DeleteIpForwardEntry2 of a row as the table gave it.
  virtual std::uint32_t delete_forward_entry(const Ipv4ForwardRow& row) = 0;
};

// The bytes a list takes in GetAdaptersAddresses' buffer, by the Windows
// layout: 448 bytes of IP_ADAPTER_ADDRESSES per adapter, its narrow name
// and its two UTF-16 texts with their terminators, each rounded up to 8.
std::uint32_t adapter_addresses_size(const std::vector<IpAdapterAddresses>& adapters);

// A physical address as Windows writes it in texts: upper-case hexadecimal
// pairs joined by ":" (00:1A:2B:3C:4D:5E); empty for no bytes.
std::string physical_address_text(std::span<const std::uint8_t> address);

// An IPv4 address in dotted decimal ("192.168.1.10").
std::string ipv4_text(const std::array<std::uint8_t, 4>& address);
// The mask of a prefix length (24 gives 255.255.255.0; above 32 counts as 32).
std::array<std::uint8_t, 4> prefix_mask(std::uint8_t prefix_length);

// What GetAdaptersAddresses answers for `adapters` and a buffer of
// `buffer_size` bytes: no_data for an empty list, buffer_overflow with the
// size needed for a buffer too small, else success with the list.
AdapterAddressesCall answer_adapter_addresses(std::vector<IpAdapterAddresses> adapters, std::uint32_t buffer_size);

}  // namespace tarvelix::platform
