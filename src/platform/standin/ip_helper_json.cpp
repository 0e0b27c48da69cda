#include "platform/standin/ip_helper_json.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <string_view>

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using Failure = std::unexpected<std::string>;

std::expected<void, std::string> refuse_unknown_members(const Json& object, std::span<const std::string_view> known) {
  if (!object.is_object()) return Failure("not an object");
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(known, key) == known.end()) return Failure("unknown member \"" + key + "\"");
  }
  return {};
}

template <class Unsigned>
std::expected<void, std::string> read_unsigned(const Json& object, const char* key, Unsigned& into) {
  if (!object.contains(key)) return {};
  const auto& value = object[key];
  // A value built in code as an int is a signed JSON number, one parsed from text unsigned.
  const bool unsigned_value =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!unsigned_value || value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) {
    return Failure(std::string("\"") + key + "\" is not an unsigned " +
                   std::to_string(std::numeric_limits<Unsigned>::digits) + "-bit integer");
  }
  into = value.get<Unsigned>();
  return {};
}

std::expected<void, std::string> read_text(const Json& object, const char* key, std::string& into) {
  if (!object.contains(key)) return {};
  if (!object[key].is_string()) return Failure(std::string("\"") + key + "\" is not a text");
  into = object[key].get<std::string>();
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> hex_pairs(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (text.ends_with(':')) return Failure("\"physicalAddress\" is not hexadecimal pairs joined by \":\"");
  for (std::size_t at = 0; at < text.size(); at += 3) {
    std::uint8_t byte = 0;
    const auto* end = text.data() + std::min(at + 2, text.size());
    const auto [stop, error] = std::from_chars(text.data() + at, end, byte, 16);
    if (error != std::errc() || stop != end || end - (text.data() + at) != 2 ||
        (at + 2 < text.size() && text[at + 2] != ':')) {
      return Failure("\"physicalAddress\" is not hexadecimal pairs joined by \":\"");
    }
    bytes.push_back(byte);
  }
  return bytes;
}

std::expected<std::array<std::uint8_t, 4>, std::string> ipv4_address(std::string_view text, const char* key) {
  std::array<std::uint8_t, 4> address{};
  const std::string copy(text);
  if (::inet_pton(AF_INET, copy.c_str(), address.data()) != 1) {
    return Failure(std::string("\"") + key + "\" is not an IPv4 address");
  }
  return address;
}

#define TRY(expression)                                        \
  if (auto tried = (expression); !tried) return Failure(tried.error())

std::expected<IpAdapterAddresses, std::string> adapter_from_json(const Json& object) {
  static constexpr std::string_view known[] = {"adapterName", "description", "friendlyName", "physicalAddress",
                                               "luid",        "ifIndex",     "ifType",       "operStatus"};
  TRY(refuse_unknown_members(object, known));
  IpAdapterAddresses adapter{.if_type = 6, .oper_status = 1};
  if (object.contains("adapterName") && !object["adapterName"].is_null()) {
    if (!object["adapterName"].is_string()) return Failure("\"adapterName\" is neither a text nor null");
    adapter.adapter_name = object["adapterName"].get<std::string>();
  }
  TRY(read_text(object, "description", adapter.description));
  TRY(read_text(object, "friendlyName", adapter.friendly_name));
  std::string physical_address;
  TRY(read_text(object, "physicalAddress", physical_address));
  auto bytes = hex_pairs(physical_address);
  if (!bytes) return Failure(bytes.error());
  adapter.physical_address = *std::move(bytes);
  TRY(read_unsigned(object, "luid", adapter.luid));
  TRY(read_unsigned(object, "ifIndex", adapter.if_index));
  TRY(read_unsigned(object, "ifType", adapter.if_type));
  TRY(read_unsigned(object, "operStatus", adapter.oper_status));
  return adapter;
}

struct Ipv4Prefix {
  std::array<std::uint8_t, 4> address{};
  std::uint8_t length = 0;
};

// "a.b.c.d/n", the member `key` of `object`.
std::expected<Ipv4Prefix, std::string> ipv4_prefix(const Json& object, const char* key) {
  const auto failure = Failure(std::string("\"") + key + "\" is not an IPv4 prefix a.b.c.d/n");
  if (!object.contains(key) || !object[key].is_string()) return Failure(std::string("\"") + key + "\" is not a text");
  const auto text = object[key].get<std::string>();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return failure;
  int length = -1;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + slash + 1, end, length);
  if (error != std::errc() || stop != end || length < 0 || length > 32) return failure;
  auto address = ipv4_address(std::string_view(text).substr(0, slash), key);
  if (!address) return Failure(address.error());
  return Ipv4Prefix{*address, static_cast<std::uint8_t>(length)};
}

std::expected<Ipv4ForwardRow, std::string> route_from_json(const Json& object) {
  static constexpr std::string_view known[] = {"destination", "destinationFamily", "nextHop",
                                               "interfaceIndex", "interfaceLuid", "metric"};
  TRY(refuse_unknown_members(object, known));
  Ipv4ForwardRow route;
  const auto destination = ipv4_prefix(object, "destination");
  if (!destination) return Failure(destination.error());
  route.destination = destination->address;
  route.prefix_length = destination->length;
  if (object.contains("nextHop")) {
    if (!object["nextHop"].is_string()) return Failure("\"nextHop\" is not a text");
    auto next_hop = ipv4_address(object["nextHop"].get<std::string>(), "nextHop");
    if (!next_hop) return Failure(next_hop.error());
    route.next_hop = *next_hop;
  }
  TRY(read_unsigned(object, "destinationFamily", route.destination_family));
  TRY(read_unsigned(object, "interfaceIndex", route.interface_index));
  TRY(read_unsigned(object, "interfaceLuid", route.interface_luid));
  TRY(read_unsigned(object, "metric", route.metric));
  return route;
}

std::expected<Ipv4UnicastRow, std::string> unicast_from_json(const Json& object) {
  static constexpr std::string_view known[] = {"address",      "interfaceIndex", "interfaceLuid",
                                               "prefixOrigin", "suffixOrigin",   "validLifetime",
                                               "preferredLifetime", "skipAsSource", "dadState"};
  TRY(refuse_unknown_members(object, known));
  Ipv4UnicastRow row{.prefix_origin = address_origins::manual,
                     .suffix_origin = address_origins::manual,
                     .dad_state = dad_states::preferred};
  const auto address = ipv4_prefix(object, "address");
  if (!address) return Failure(address.error());
  row.address = address->address;
  row.on_link_prefix_length = address->length;
  TRY(read_unsigned(object, "interfaceIndex", row.interface_index));
  TRY(read_unsigned(object, "interfaceLuid", row.interface_luid));
  TRY(read_unsigned(object, "prefixOrigin", row.prefix_origin));
  TRY(read_unsigned(object, "suffixOrigin", row.suffix_origin));
  TRY(read_unsigned(object, "validLifetime", row.valid_lifetime));
  TRY(read_unsigned(object, "preferredLifetime", row.preferred_lifetime));
  TRY(read_unsigned(object, "dadState", row.dad_state));
  if (object.contains("skipAsSource")) {
    if (!object["skipAsSource"].is_boolean()) return Failure("\"skipAsSource\" is not true or false");
    row.skip_as_source = object["skipAsSource"].get<bool>();
  }
  return row;
}

template <class Entry, class Read>
std::expected<std::vector<Entry>, std::string> list_from_json(const Json& seed, const char* key, Read read) {
  std::vector<Entry> entries;
  if (!seed.contains(key)) return entries;
  if (!seed[key].is_array()) return Failure(std::string("\"") + key + "\" is not an array");
  for (std::size_t at = 0; at < seed[key].size(); ++at) {
    auto entry = read(seed[key][at]);
    if (!entry) return Failure(std::string(key) + "[" + std::to_string(at) + "]: " + entry.error());
    entries.push_back(*std::move(entry));
  }
  return entries;
}

std::expected<void, std::string> read_result(const Json& seed, const char* key, std::optional<std::uint32_t>& into) {
  if (!seed.contains(key)) return {};
  std::uint32_t code = 0;
  TRY(read_unsigned(seed, key, code));
  into = code;
  return {};
}

}  // namespace

std::expected<IpHelperTables, std::string> ip_helper_from_json(const core::Json& seed) {
  if (seed.is_null()) return IpHelperTables{};
  static constexpr std::string_view known[] = {
      "adapters",         "adaptersResult",      "routes",            "routesResult",
      "unicastAddresses", "unicastResult",       "createUnicastResult", "deleteUnicastResult",
      "createRouteResult", "deleteRouteResult"};
  TRY(refuse_unknown_members(seed, known));
  IpHelperTables tables;
  auto adapters = list_from_json<IpAdapterAddresses>(seed, "adapters", adapter_from_json);
  if (!adapters) return Failure(adapters.error());
  tables.adapters = *std::move(adapters);
  auto routes = list_from_json<Ipv4ForwardRow>(seed, "routes", route_from_json);
  if (!routes) return Failure(routes.error());
  tables.routes = *std::move(routes);
  auto unicast = list_from_json<Ipv4UnicastRow>(seed, "unicastAddresses", unicast_from_json);
  if (!unicast) return Failure(unicast.error());
  tables.unicast_addresses = *std::move(unicast);
  TRY(read_result(seed, "adaptersResult", tables.adapters_result));
  TRY(read_result(seed, "routesResult", tables.routes_result));
  TRY(read_result(seed, "unicastResult", tables.unicast_result));
  TRY(read_result(seed, "createUnicastResult", tables.create_unicast_result));
  TRY(read_result(seed, "deleteUnicastResult", tables.delete_unicast_result));
  TRY(read_result(seed, "createRouteResult", tables.create_route_result));
  TRY(read_result(seed, "deleteRouteResult", tables.delete_route_result));
  return tables;
}

#undef TRY

}  // namespace tarvelix::platform::standin
