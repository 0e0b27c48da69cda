/*
 * Applies a DHCP or static IPv4 request to one adapter, first in its stored registry values and
 * then in the live address and route tables. The entry function trims the connection name and
 * picks a branch by mode. Either branch looks the adapter up once, then uses the record's adapter
 * name for the registry and its index and LUID for the live tables. Errors travel up as text, and
 * a step runs only when the one before it succeeded, so the order of steps decides what a failed
 * request has already changed.
 */
#include "network/ipv4_apply.h"

#include <bit>
#include <charconv>
#include <vector>

#include "core/unicode_space.h"
#include "platform/platform.h"
#include "platform/windows/tcpip_interface_key.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::network {
namespace {

using platform::RegistryValue;
using Failure = std::unexpected<std::string>;

// Value initialization makes this 0.0.0.0. Together with prefix length 0 it is the destination of
// a default route, both when routes are searched and when one is created.
constexpr Ipv4 any_address{};

// Call this only once success has been ruled out, as the callers here do: the text is dereferenced
// without a test.
std::string call_failure(std::string_view function, std::uint32_t code) {
  return *platform::win32_error_text(code, function);
}

// An optional text trimmed; nullopt when absent or blank.
std::optional<std::string_view> given(const std::optional<std::string>& text) {
  // The returned view points into the request's own string, so the request must outlive it.
  if (!text) return std::nullopt;
  const auto trimmed = core::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The label opens the error text, which lets one helper serve address, mask and gateway.
std::expected<Ipv4, std::string> parsed(std::string_view text, std::string_view label) {
  const auto address = parse_dotted_ipv4(text);
  if (!address) return Failure(std::string(label) + " is not a valid IPv4 address");
  return *address;
}

// The number of leading one bits when the mask is exactly those followed by zeros.
std::optional<std::uint8_t> prefix_length(const Ipv4& mask) {
  const std::uint32_t bits =
      std::uint32_t{mask[0]} << 24 | std::uint32_t{mask[1]} << 16 | std::uint32_t{mask[2]} << 8 | mask[3];
  const auto ones = std::countl_one(bits);
  if (ones < 32 && (bits << ones) != 0) return std::nullopt;
  return static_cast<std::uint8_t>(ones);
}

// `name` is a bare pointer and must refer to text that outlives the list; the entries built here
// use string literals.
struct InterfaceValue {
  const char* name;
  RegistryValue value;
};

std::expected<void, std::string> write_interface_key(platform::Registry& registry, const std::string& adapter_name,
                                                     const std::vector<InterfaceValue>& values) {
  const auto key = platform::tcpip_interface_key(adapter_name);
  // The key is opened for writing before the first value, so a key that cannot be opened is
  // reported with its path while its values are still unchanged.
  if (auto opened = registry.open_key(key, platform::RegistryAccess::write); !opened) {
    return Failure("open tcpip adapter registry failed path=" + key.path + ": " +
                   platform::os_error_text(opened.error().code));
  }
  // Values are written in list order and the first failure ends the loop. If "SubnetMask" fails,
  // "EnableDHCP" and "IPAddress" already hold their new values.
  for (const auto& [name, value] : values) {
    if (auto written = registry.write_value(key, name, value); !written) {
      return Failure("set " + std::string(name) + " failed: " + platform::os_error_text(written.error().code));
    }
  }
  return {};
}

std::vector<InterfaceValue> dhcp_values() {
  const std::vector<std::string> none = {"0.0.0.0"};
  return {
      {"EnableDHCP", RegistryValue::dword(1)},
      {"IPAddress", RegistryValue::multi_string(none)},
      {"SubnetMask", RegistryValue::multi_string(none)},
      {"DefaultGateway", RegistryValue::multi_string({})},
      {"DefaultGatewayMetric", RegistryValue::multi_string({})},
  };
}

// Gateway and metric lists depend on the same condition, so they have equal length: one gateway
// gives one "1", no gateway leaves both empty. The address is formatted again from its parsed
// bytes, whereas the mask is stored as the trimmed text of the request.
std::vector<InterfaceValue> static_values(const Ipv4& address, std::string_view mask, std::optional<Ipv4> gateway) {
  const std::vector<std::string> gateways =
      gateway ? std::vector<std::string>{platform::ipv4_text(*gateway)} : std::vector<std::string>{};
  const std::vector<std::string> metrics = gateway ? std::vector<std::string>{"1"} : std::vector<std::string>{};
  return {
      {"EnableDHCP", RegistryValue::dword(0)},
      {"IPAddress", RegistryValue::multi_string(std::vector<std::string>{platform::ipv4_text(address)})},
      {"SubnetMask", RegistryValue::multi_string(std::vector<std::string>{std::string(mask)})},
      {"DefaultGateway", RegistryValue::multi_string(gateways)},
      {"DefaultGatewayMetric", RegistryValue::multi_string(metrics)},
  };
}

std::expected<bool, std::string> apply_dhcp(platform::Platform& platform, std::string_view name) {
  auto record = find_adapter_by_connection_name(*platform.ip_helper, name);
  if (!record) return Failure(std::move(record.error()));
  // The registry goes first, so a failure here leaves the live addresses and routes as they were.
  if (auto written = write_interface_key(*platform.registry, record->adapter_name, dhcp_values()); !written) {
    return Failure(std::move(written.error()));
  }
  // Passing no address to keep removes all IPv4 addresses of the interface; the missing gateway in
  // the next step likewise means that default routes are only removed.
  if (auto deleted = delete_unicast_ipv4_addresses(*platform.ip_helper, record->if_index, std::nullopt); !deleted) {
    return Failure(std::move(deleted.error()));
  }
  if (auto replaced = replace_default_route(*platform.ip_helper, record->luid, record->if_index, std::nullopt);
      !replaced) {
    return Failure(std::move(replaced.error()));
  }
  return true;
}

// Presence is checked for address and mask before either is parsed, and this decides which error
// the caller sees: address "abc" without a mask reports "Subnet mask is required".
std::expected<bool, std::string> apply_static(platform::Platform& platform, std::string_view name,
                                              const NetworkAdapterIpv4Apply& setting) {
  const auto address_text = given(setting.ipAddress);
  if (!address_text) return Failure("IP address is required");
  const auto mask_text = given(setting.subnetMask);
  if (!mask_text) return Failure("Subnet mask is required");
  const auto gateway_text = given(setting.defaultGateway);
  const auto address = parsed(*address_text, "IP address");
  if (!address) return Failure(address.error());
  const auto mask = parsed(*mask_text, "Subnet mask");
  if (!mask) return Failure(mask.error());
  // A missing or blank gateway means none and is no error; the interface's old default routes
  // still go. A gateway that is given but malformed fails the request.
  std::optional<Ipv4> gateway;
  if (gateway_text) {
    const auto parsed_gateway = parsed(*gateway_text, "Default gateway");
    if (!parsed_gateway) return Failure(parsed_gateway.error());
    gateway = *parsed_gateway;
  }
  // The adapter is looked up before the mask's shape is judged.
  auto record = find_adapter_by_connection_name(*platform.ip_helper, name);
  if (!record) return Failure(std::move(record.error()));
  // The mask is judged before the first write, so a mask with gaps changes nothing. With an
  // unknown adapter as well, the "not found" error wins.
  const auto prefix = prefix_length(*mask);
  if (!prefix) return Failure("unsupported non-contiguous subnet mask: " + std::string(*mask_text));
  if (auto written =
          write_interface_key(*platform.registry, record->adapter_name, static_values(*address, *mask_text, gateway));
      !written) {
    return Failure(std::move(written.error()));
  }
  auto row = platform::initialized_unicast_row();
  row.address = *address;
  row.interface_luid = record->luid;
  row.interface_index = record->if_index;
  row.prefix_origin = platform::address_origins::manual;
  row.suffix_origin = platform::address_origins::manual;
  row.on_link_prefix_length = *prefix;
  row.dad_state = platform::dad_states::preferred;
  const auto created = platform.ip_helper->create_unicast_entry(row);
  namespace codes = platform::windows_errors;
  // An address that already exists counts as success, so applying the same address again still
  // goes on to the cleanup and the route.
  if (created != codes::success.code && created != codes::object_already_exists.code) {
    return Failure(call_failure("CreateUnicastIpAddressEntry", created));
  }
  // The unicast table is read after the creation and so can hold the new row; passing the address
  // as the one to keep stops the cleanup from deleting it.
  if (auto deleted = delete_unicast_ipv4_addresses(*platform.ip_helper, record->if_index, *address); !deleted) {
    return Failure(std::move(deleted.error()));
  }
  if (auto replaced = replace_default_route(*platform.ip_helper, record->luid, record->if_index, gateway); !replaced) {
    return Failure(std::move(replaced.error()));
  }
  return true;
}

}  // namespace

std::optional<Ipv4> parse_dotted_ipv4(std::string_view text) {
  Ipv4 address{};
  std::size_t at = 0;
  for (std::size_t field = 0; field < address.size(); ++field) {
    if (field > 0) {
      // Fields after the first need a dot before them, so "10.0.0" fails here when the fourth
      // field is due.
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    // At most three digits are taken per field. "1921.1.1.1" therefore leaves a "1" where the next
    // dot is expected and is refused, and a field cannot exceed 999, so the conversion below
    // cannot overflow.
    const auto start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) ++at;
    const auto digits = text.substr(start, at - start);
    // No digits refuses "1..2.3"; the second test refuses "01" but lets a single "0" through.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return std::nullopt;
    address[field] = static_cast<std::uint8_t>(value);
  }
  // Text left over, as in "1.2.3.4.5" or a trailing space, makes the whole input invalid, so
  // callers trim first.
  if (at != text.size()) return std::nullopt;
  return address;
}

std::expected<bool, std::string> apply_adapter_ipv4_settings(platform::Platform& platform,
                                                             const NetworkAdapterIpv4Apply& setting) {
  const auto name = core::trim_unicode(setting.netConnectionId);
  if (name.empty()) return Failure("Network adapter name is required");
  // The mode is compared exactly, without trimming or folding case: "DHCP" ends in the unsupported
  // mode error.
  if (setting.mode == "dhcp") return apply_dhcp(platform, name);
  if (setting.mode == "static") return apply_static(platform, name, setting);
  return Failure("Unsupported IPv4 mode: " + setting.mode);
}

std::expected<AdapterAddressRecord, std::string> find_adapter_by_connection_name(const platform::IpHelper& ip_helper,
                                                                                 std::string_view name) {
  auto records = list_adapter_addresses(ip_helper);
  if (!records) return Failure(std::move(records.error()));
  for (auto& record : *records) {
    // The list is local and dropped on return, so the match can be moved out of it.
    if (record.friendly_name == name) return std::move(record);
  }
  return Failure("network adapter `" + std::string(name) + "` not found");
}

std::expected<void, std::string> delete_unicast_ipv4_addresses(platform::IpHelper& ip_helper, std::uint32_t if_index,
                                                               std::optional<Ipv4> keep) {
  const auto table = ip_helper.get_ipv4_unicast_table();
  if (table.result != platform::windows_errors::success.code) {
    return Failure(call_failure("GetUnicastIpAddressTable", table.result));
  }
  // The loop walks the rows already fetched, so deleting entries does not disturb it. The first
  // failed delete ends it, with earlier rows already gone.
  for (const auto& row : table.rows) {
    if (row.interface_index != if_index || (keep && row.address == *keep)) continue;
    if (const auto code = ip_helper.delete_unicast_entry(row); code != platform::windows_errors::success.code) {
      return Failure(call_failure("DeleteUnicastIpAddressEntry", code));
    }
  }
  return {};
}

std::expected<void, std::string> replace_default_route(platform::IpHelper& ip_helper, std::uint64_t luid,
                                                       std::uint32_t if_index, std::optional<Ipv4> gateway) {
  const auto table = ip_helper.get_ipv4_forward_table();
  if (table.result != platform::windows_errors::success.code) {
    return Failure(call_failure("GetIpForwardTable2", table.result));
  }
  for (const auto& row : table.rows) {
    const bool default_route = row.destination_family == platform::address_family_inet &&
                               row.destination == any_address && row.prefix_length == 0;
    if (row.interface_index != if_index || !default_route) continue;
    if (const auto code = ip_helper.delete_forward_entry(row); code != platform::windows_errors::success.code) {
      return Failure(call_failure("DeleteIpForwardEntry2", code));
    }
  }
  // Without a gateway the work ends after the deletions, so none of the listed default routes of
  // the interface remains.
  if (!gateway) return {};
  // Destination and length are the pair tested above, so a later call recognizes this route as a
  // default route and can replace it.
  const platform::Ipv4ForwardRow route{
      .interface_luid = luid,
      .interface_index = if_index,
      .destination = any_address,
      .prefix_length = 0,
      .next_hop = *gateway,
      .metric = 1,
  };
  if (const auto code = ip_helper.create_forward_entry(route); code != platform::windows_errors::success.code) {
    return Failure(call_failure("CreateIpForwardEntry2", code));
  }
  return {};
}

}  // namespace tarvelix::network
