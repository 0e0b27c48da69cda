#include "platform/linux/adapter_view.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include "core/ascii.h"
#include "core/digest.h"
#include "core/utf8.h"
#include "platform/ip_helper.h"

namespace tarvelix::platform {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && core::is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && core::is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::uint32_t oper_status(const LinkFacts& link) {
  switch (link.operational_state) {
    case IF_OPER_UP: return 1;
    case IF_OPER_DOWN: return 2;
    case IF_OPER_TESTING: return 3;
    case IF_OPER_DORMANT: return 5;
    case IF_OPER_NOTPRESENT: return 6;
    case IF_OPER_LOWERLAYERDOWN: return 7;
    default: {
      const bool carrier = (link.flags & IFF_UP) != 0 && (link.flags & IFF_LOWER_UP) != 0;
      return carrier ? 1 : 4;
    }
  }
}

std::uint16_t net_connection_status(bool enabled, std::uint32_t oper) {
  if (!enabled) return 0;
  switch (oper) {
    case 1: return 2;
    case 5: return 1;
    case 6: return 4;
    default: return 7;
  }
}

std::string pnp_device_id(const LinkFacts& link) {
  if (link.device_name.empty()) return "ROOT\\NET\\" + core::to_ascii_upper(link.name);
  const std::string bus = link.device_bus == "bluetooth" ? "BTH" : core::to_ascii_upper(link.device_bus);
  return bus + "\\" + core::to_ascii_upper(link.device_name);
}

// A name-based GUID, the same on every call for these three texts.
std::string derived_guid(std::string_view purpose, std::string_view machine_id, std::string_view interface_name) {
  std::string input(purpose);
  input += '\0';
  input += trimmed(machine_id);
  input += '\0';
  input += interface_name;
  auto bytes = core::sha256(core::as_bytes(input));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 9562 variant
  const std::string hex = core::to_hex_upper(std::span(bytes).first(16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

std::string adapter_guid(std::string_view machine_id, std::string_view interface_name) {
  return derived_guid("tarvelix network adapter", machine_id, interface_name);
}

std::string network_guid(std::string_view machine_id, std::string_view interface_name) {
  return derived_guid("tarvelix network", machine_id, interface_name);
}

AdapterView view_adapter(const LinkFacts& raw, std::string_view machine_id) {
  // The kernel keeps names as bytes; the adapter's texts are UTF-8, with
  // U+FFFD for bytes that are not. The GUID stays derived from the bytes.
  LinkFacts link = raw;
  for (std::string* text : {&link.name, &link.alias, &link.kind, &link.device_bus, &link.device_name, &link.driver}) {
    *text = core::to_valid_utf8(*text);
  }
  const bool loopback = link.hardware_type == ARPHRD_LOOPBACK;
  AdapterView view{
      .if_index = link.index,
      .interface_name = link.name,
      .connection_name = link.alias.empty() ? link.name : link.alias,
      .guid = adapter_guid(machine_id, raw.name),
      .if_type = loopback        ? if_types::software_loopback
                 : link.wireless ? if_types::ieee80211
                                 : if_types::ethernet,
      .oper_status = oper_status(link),
      .enabled = (link.flags & IFF_UP) != 0,
      .physical = !link.device_name.empty(),
  };
  view.service_name = !link.driver.empty() ? link.driver : link.kind;
  const std::string maker = !view.service_name.empty() ? view.service_name : loopback ? "loopback" : "";
  view.description = maker.empty() ? link.name : maker + " (" + link.name + ")";
  view.pnp_device_id = pnp_device_id(link);
  if (!loopback) view.physical_address = link.address;
  view.mac_address = physical_address_text(view.physical_address);
  view.net_connection_status = net_connection_status(view.enabled, view.oper_status);
  view.luid =
      (static_cast<std::uint64_t>(view.if_type) << 48) | (static_cast<std::uint64_t>(link.index & 0xFFFFFF) << 24);
  return view;
}

}  // namespace tarvelix::platform
