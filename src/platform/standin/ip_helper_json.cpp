#include "platform/standin/ip_helper_json.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// Hexadecimal pairs joined by ":", as "00:1A:2B"; the empty text is no address.
Result<std::vector<std::uint8_t>> hex_pairs(const Json& value) {
  auto text = decode::text(value);
  if (!text) return std::unexpected(text.error());
  const auto refused = [&] { return std::unexpected(decode::invalid_value(value, "hexadecimal pairs joined by `:`")); };
  std::vector<std::uint8_t> bytes;
  // A trailing colon needs its own test: for "00:" the loop would read 00, accept the colon and
  // end at position 3 without noticing the missing pair.
  if (text->ends_with(':')) return refused();
  // Each step covers two digits and a colon, so pairs start at 0, 3, 6 and so on. An empty text
  // skips the loop and gives no bytes.
  for (std::size_t at = 0; at < text->size(); at += 3) {
    std::uint8_t byte = 0;
    const auto* begin = text->data() + at;
    // The limit keeps the end inside the text when the last pair is cut short.
    const auto* end = text->data() + std::min(at + 2, text->size());
    const auto [stop, error] = std::from_chars(begin, end, byte, 16);
    // Each test catches a different fault: in "0G" parsing stops before the end, "00:1" leaves a
    // pair of one digit, and "00-1A" has the wrong separator.
    if (error != std::errc() || stop != end || end - begin != 2 || (at + 2 < text->size() && (*text)[at + 2] != ':')) {
      return refused();
    }
    bytes.push_back(byte);
  }
  return bytes;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> address{};
  // inet_pton needs a zero-terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (::inet_pton(AF_INET, copy.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

Result<std::array<std::uint8_t, 4>> ipv4_address(const Json& value) {
  auto text = decode::text(value);
  if (!text) return std::unexpected(text.error());
  auto address = parse_ipv4(*text);
  if (!address) return std::unexpected(decode::invalid_value(value, "an IPv4 address"));
  return *address;
}

struct Ipv4Prefix {
  std::array<std::uint8_t, 4> address{};
  std::uint8_t length = 0;
};

// "a.b.c.d/n".
Result<Ipv4Prefix> ipv4_prefix(const Json& value) {
  auto text = decode::text(value);
  if (!text) return std::unexpected(text.error());
  const auto slash = text->find('/');
  // -1 stands for no usable length and is refused below, as when the slash is missing.
  int length = -1;
  if (slash != std::string::npos) {
    const auto* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data() + slash + 1, end, length);
    // For "24x" from_chars has already stored 24 when it stops at the x, so the length must be
    // reset.
    if (error != std::errc() || stop != end) length = -1;
  }
  const auto address = length < 0 || length > 32 ? std::nullopt : parse_ipv4(std::string_view(*text).substr(0, slash));
  if (!address) return std::unexpected(decode::invalid_value(value, "an IPv4 prefix a.b.c.d/n"));
  return Ipv4Prefix{*address, static_cast<std::uint8_t>(length)};
}

// A prefix member that fills the row's address and its prefix length.
template <class Row>
auto prefix_into(std::array<std::uint8_t, 4> Row::*address, std::uint8_t Row::*length) {
  // The member pointers are captured by value because the returned function outlives this call.
  // The row is written only after the whole prefix has been read, so a refused text leaves both
  // members unchanged.
  return [address, length](const Json& value, Row& row) -> Result<void> {
    auto prefix = ipv4_prefix(value);
    if (!prefix) return std::unexpected(prefix.error());
    row.*address = prefix->address;
    row.*length = prefix->length;
    return {};
  };
}

const auto u16 = decode::integer<std::uint16_t>;

const decode::RecordDecoder<IpAdapterAddresses>& adapter_decoder() {
  using A = IpAdapterAddresses;
  // The starting values stay in place for keys that are absent. The adapter name is optional
  // rather than defaulted, which keeps a null name distinct from an empty one.
  static const auto decoder = decode::RecordDecoder<A>("IpAdapterAddresses", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .starting_with({.if_type = 6, .oper_status = 1})
                                  .optional("adapterName", &A::adapter_name, text)
                                  .defaulted("description", &A::description, text)
                                  .defaulted("friendlyName", &A::friendly_name, text)
                                  .defaulted("physicalAddress", &A::physical_address, hex_pairs)
                                  .defaulted("luid", &A::luid, u64)
                                  .defaulted("ifIndex", &A::if_index, u32)
                                  .defaulted("ifType", &A::if_type, u32)
                                  .defaulted("operStatus", &A::oper_status, u32);
  return decoder;
}

const decode::RecordDecoder<Ipv4ForwardRow>& route_decoder() {
  using R = Ipv4ForwardRow;
  // One key, "destination", fills two members, so it takes a function that writes to the row
  // instead of a member pointer. With no starting values given here, absent keys leave what
  // Ipv4ForwardRow itself starts with.
  static const auto decoder = decode::RecordDecoder<R>("Ipv4ForwardRow", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .required("destination", prefix_into(&R::destination, &R::prefix_length))
                                  .defaulted("destinationFamily", &R::destination_family, u16)
                                  .defaulted("nextHop", &R::next_hop, ipv4_address)
                                  .defaulted("interfaceIndex", &R::interface_index, u32)
                                  .defaulted("interfaceLuid", &R::interface_luid, u64)
                                  .defaulted("metric", &R::metric, u32);
  return decoder;
}

const decode::RecordDecoder<Ipv4UnicastRow>& unicast_decoder() {
  using U = Ipv4UnicastRow;
  // An entry with just "address" becomes a manual address in the preferred state. The lifetimes
  // are not set here, so their defaults come from Ipv4UnicastRow.
  static const auto decoder = decode::RecordDecoder<U>("Ipv4UnicastRow", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .starting_with({.prefix_origin = address_origins::manual,
                                                  .suffix_origin = address_origins::manual,
                                                  .dad_state = dad_states::preferred})
                                  .required("address", prefix_into(&U::address, &U::on_link_prefix_length))
                                  .defaulted("interfaceIndex", &U::interface_index, u32)
                                  .defaulted("interfaceLuid", &U::interface_luid, u64)
                                  .defaulted("prefixOrigin", &U::prefix_origin, u32)
                                  .defaulted("suffixOrigin", &U::suffix_origin, u32)
                                  .defaulted("validLifetime", &U::valid_lifetime, u32)
                                  .defaulted("preferredLifetime", &U::preferred_lifetime, u32)
                                  .defaulted("skipAsSource", &U::skip_as_source, decode::boolean)
                                  .defaulted("dadState", &U::dad_state, u32);
  return decoder;
}

const decode::RecordDecoder<IpHelperTables>& tables_decoder() {
  using T = IpHelperTables;
  // The row decoders are reached through their functions, so each is built before it is used here,
  // whichever is called first.
  static const auto decoder =
      decode::RecordDecoder<T>("IpHelperTables", /*refuse_unknown_fields=*/true)
          .stored_form()
          .defaulted("adapters", &T::adapters, numbered("adapter", adapter_decoder()))
          .defaulted("adaptersResult", &T::adapters_result, u32)
          .defaulted("routes", &T::routes, numbered("route", route_decoder()))
          .defaulted("routesResult", &T::routes_result, u32)
          .defaulted("unicastAddresses", &T::unicast_addresses, numbered("address", unicast_decoder()))
          .defaulted("unicastResult", &T::unicast_result, u32)
          .defaulted("createUnicastResult", &T::create_unicast_result, u32)
          .defaulted("deleteUnicastResult", &T::delete_unicast_result, u32)
          .defaulted("createRouteResult", &T::create_route_result, u32)
          .defaulted("deleteRouteResult", &T::delete_route_result, u32);
  return decoder;
}

}  // namespace

std::expected<IpHelperTables, std::string> ip_helper_from_json(const core::Json& seed) {
  if (seed.is_null()) return IpHelperTables{};
  // One bad entry refuses the whole seed: the caller gets either complete tables or the error
  // text.
  return tables_decoder()(seed);
}

}  // namespace tarvelix::platform::standin
