#pragma once
// How a Linux network interface appears wherever the program expects a
// Windows network adapter: the IP Helper lists, the WMI network classes, the
// network class keys and devices, the connection objects and the VPN
// adapters. This is the one mapping all of them use:
//
// - Connection name (FriendlyName, NetConnectionID): the interface alias
//   (IFLA_IFALIAS, `ip link set X alias "Ethernet 2"`) when one is set, else
//   the kernel interface name. Windows connection names hold blanks and run
//   past the kernel's 15 bytes; an alias holds any text, so renaming a
//   connection sets the alias.
// - Texts: the kernel's names are bytes; every text of the view is UTF-8,
//   with U+FFFD in place of each byte that is not.
// - GUID: the first 16 bytes of SHA-256 over "tarvelix network adapter",
//   NUL, the machine id (/etc/machine-id, white space trimmed), NUL, the
//   kernel interface name; version 8 and the RFC 9562 variant set; written
//   upper-case 8-4-4-4-12 without braces. A rename (alias change) keeps it,
//   as Windows keeps an adapter's GUID; a new kernel name is a new adapter.
// - Physical address: the link's hardware address (IFLA_ADDRESS); none for
//   the loopback interface, which Windows lists without one. MAC text:
//   upper-case hexadecimal pairs joined by ":" (00:1A:2B:3C:4D:5E), as
//   Win32_NetworkAdapter's MACAddress writes it; empty when there is none.
// - IfType: 24 for loopback (ARPHRD_LOOPBACK), 71 for wireless
//   (/sys/class/net/X/wireless or /sys/class/net/X/phy80211 exists), else 6.
// - OperStatus (IF_OPER_STATUS) from the kernel's operational state, which
//   follows the same RFC 2863 states: up 1, down 2, testing 3, unknown 4,
//   dormant 5, notpresent 6, lowerlayerdown 7. Drivers that do not report a
//   state (lo, tun) leave "unknown"; such a link that is up with carrier
//   (IFF_UP and IFF_LOWER_UP) counts as up.
// - NetConnectionStatus: 0 (disconnected) for a link set down, as Windows
//   reports a disabled adapter; else 2 (connected) when up, 1 (connecting)
//   when dormant, 4 (hardware not present) when not present, 7 (media
//   disconnected) otherwise.
// - PhysicalAdapter: the interface has a device link (/sys/class/net/X/device).
// - Description (and WMI Name): the driver of the device link, else the link
//   kind (IFLA_INFO_KIND, "veth"), else "loopback" for loopback, followed by
//   the kernel name in parentheses: "virtio_net (eth0)"; the kernel name
//   alone when none is known. ServiceName: that driver or kind, else "".
// - PNPDeviceID: for a device link its bus and device name upper-cased,
//   "PCI\0000:00:03.0" (the bluetooth bus as BTH, as Windows names it);
//   otherwise "ROOT\NET\" and the upper-cased kernel name.
// - LUID in the NET_LUID layout: IfType in the top 16 bits, the kernel
//   interface index as the 24-bit NetLuidIndex above 24 reserved bits.
// - IfIndex: the kernel interface index.
// - Network class: every adapter but loopback is a present device of the
//   network adapter class; its class key's NetCfgInstanceId is the braced
//   GUID, its Characteristics 4 (physical) with a device link, else 1
//   (virtual).
// - Network list: an adapter that is up (OperStatus 1) with an address is
//   connected to a network of its own, whose id is derived like the GUID
//   ("tarvelix network" in place of "tarvelix network adapter"). Per family
//   its connectivity is internet with a default route through the adapter,
//   subnet with an address (IPv6: of global scope) but no such route, else
//   no traffic. As Windows names them, a network with internet connectivity
//   is "Network", one without "Unidentified network". Every adapter but
//   loopback has a connection object with its NetConnectionStatus.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::platform {

// What the kernel (rtnetlink) and /sys/class/net say about one link.
struct LinkFacts {
  std::uint32_t index = 0;
  std::string name{};
  std::string alias{};                  // empty when none is set
  std::uint16_t hardware_type = 0;      // ARPHRD_*
  std::uint32_t flags = 0;              // IFF_*
  std::uint8_t operational_state = 0;   // IF_OPER_* of linux/if.h
  std::vector<std::uint8_t> address{};  // IFLA_ADDRESS, empty when none
  std::string kind{};                   // IFLA_INFO_KIND, empty when none
  bool wireless = false;
  // From the device link; all empty when the interface has none.
  std::string device_bus{};   // the device's subsystem: "pci", "virtio", "usb"
  std::string device_name{};  // the device's own name: "0000:00:03.0"
  std::string driver{};       // the bound driver: "virtio_net"

  friend bool operator==(const LinkFacts&, const LinkFacts&) = default;
};

namespace if_types {
inline constexpr std::uint32_t ethernet = 6;
inline constexpr std::uint32_t software_loopback = 24;
inline constexpr std::uint32_t ieee80211 = 71;
}  // namespace if_types

struct AdapterView {
  std::uint32_t if_index = 0;
  std::string interface_name{};
  std::string connection_name{};
  std::string description{};
  std::string service_name{};
  std::string pnp_device_id{};
  std::string guid{};  // 8-4-4-4-12, upper case, no braces
  std::vector<std::uint8_t> physical_address{};
  std::string mac_address{};  // "" when there is no physical address
  std::uint32_t if_type = if_types::ethernet;
  std::uint32_t oper_status = 0;
  std::uint16_t net_connection_status = 0;
  bool enabled = false;  // set up (IFF_UP)
  bool physical = false;
  std::uint64_t luid = 0;

  friend bool operator==(const AdapterView&, const AdapterView&) = default;
};

AdapterView view_adapter(const LinkFacts& link, std::string_view machine_id);

// The GUID of the mapping, for a kernel interface name on this machine.
std::string adapter_guid(std::string_view machine_id, std::string_view interface_name);
// The id of the network that the adapter of this kernel name is connected to.
std::string network_guid(std::string_view machine_id, std::string_view interface_name);

}  // namespace tarvelix::platform
