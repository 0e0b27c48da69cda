#include "platform/standin/network_list_json.h"

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// The HRESULT's 32 bits, written as an unsigned number.
Result<std::int32_t> hresult(const Json& value) {
  auto bits = u32(value);
  if (!bits) return std::unexpected(bits.error());
  return static_cast<std::int32_t>(*bits);
}

const decode::RecordDecoder<ComError>& failure_decoder() {
  static const auto decoder = decode::RecordDecoder<ComError>("ComError", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .required("hresult", &ComError::hresult, hresult)
                                  .defaulted("description", &ComError::description, text);
  return decoder;
}

// The failure of a whole listing, which also names the call.
const decode::RecordDecoder<NetworkListError>& listing_failure_decoder() {
  using E = NetworkListError;
  static constexpr std::array<std::pair<NetworkListCall, std::string_view>, 2> calls{{
      {NetworkListCall::create_instance, "createInstance"},
      {NetworkListCall::enumerate, "enumerate"},
  }};
  static const auto decoder =
      decode::RecordDecoder<E>("NetworkListError", /*refuse_unknown_fields=*/true)
          .stored_form()
          .required("call", &E::call, [](const Json& value) { return named_value(value, calls); })
          .required("hresult", nested(&E::error, &ComError::hresult), hresult)
          .defaulted("description", nested(&E::error, &ComError::description), text);
  return decoder;
}

bool is_failure(const Json& json) { return json.is_object() && json.contains("hresult"); }

// A member that is either a failure or a value that `read` decodes.
template <class Read>
auto or_failure(Read read) {
  using T = typename std::invoke_result_t<Read, const Json&>::value_type;
  return [read](const Json& value) -> Result<std::expected<T, ComError>> {
    if (is_failure(value)) {
      auto failure = failure_decoder()(value);
      if (!failure) return std::unexpected(failure.error());
      return std::expected<T, ComError>(std::unexpect, *std::move(failure));
    }
    auto decoded = read(value);
    if (!decoded) return std::unexpected(decoded.error());
    return *std::move(decoded);
  };
}

Result<Guid> guid(const Json& value) {
  auto text = decode::text(value);
  if (!text) return std::unexpected(text.error());
  const auto guid = guid_from_text(*text);
  if (!guid) return std::unexpected(decode::invalid_value(value, "a GUID"));
  return *guid;
}

const decode::RecordDecoder<NetworkConnectionInfo>& network_connection_decoder() {
  using C = NetworkConnectionInfo;
  static const auto decoder = decode::RecordDecoder<C>("NetworkConnectionInfo", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .defaulted("adapterId", &C::adapter_id, or_failure(guid))
                                  .defaulted("connectivity", &C::connectivity, or_failure(u32));
  return decoder;
}

const decode::RecordDecoder<NetworkInfo>& network_decoder() {
  using N = NetworkInfo;
  static const auto decoder =
      decode::RecordDecoder<N>("NetworkInfo", /*refuse_unknown_fields=*/true)
          .stored_form()
          .defaulted("id", &N::id, or_failure(guid))
          .defaulted("name", &N::name, or_failure(text))
          .defaulted("connectivity", &N::connectivity, or_failure(u32))
          .defaulted("connections", &N::connections, or_failure(numbered("connection", network_connection_decoder())));
  return decoder;
}

const decode::RecordDecoder<NetConnectionProperties>& properties_decoder() {
  using P = NetConnectionProperties;
  static const auto decoder = decode::RecordDecoder<P>("NetConnectionProperties", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .required("guid", &P::guid, guid)
                                  .required("status", &P::status, u32)
                                  .defaulted("name", &P::name, text);
  return decoder;
}

// Null for a null properties block, a failure of GetProperties, or the block.
Result<NetConnectionEntry> connection(const Json& value) {
  if (value.is_null()) return NetConnectionEntry(std::nullopt);
  return or_failure(properties_decoder())(value);
}

using CallFailures = std::map<NetConnectionCall, ComError>;

template <NetConnectionCall call>
Result<void> read_call_failure(const Json& value, CallFailures& failures) {
  auto failure = failure_decoder()(value);
  if (!failure) return std::unexpected(failure.error());
  failures[call] = *std::move(failure);
  return {};
}

const decode::RecordDecoder<CallFailures>& call_failures_decoder() {
  using enum NetConnectionCall;
  static const auto decoder = decode::RecordDecoder<CallFailures>("CallFailures", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .defaulted("setProxyBlanket", read_call_failure<set_proxy_blanket>)
                                  .defaulted("rename", read_call_failure<rename>)
                                  .defaulted("disconnect", read_call_failure<disconnect>)
                                  .defaulted("connect", read_call_failure<connect>);
  return decoder;
}

const decode::RecordDecoder<NetworkList>& list_decoder() {
  using L = NetworkList;
  static const auto decoder = decode::RecordDecoder<L>("NetworkList", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .defaulted("networks", &L::networks, numbered("network", network_decoder()))
                                  .defaulted("connections", &L::connections, numbered("connection", connection))
                                  .defaulted("networksFailure", &L::networks_failure, listing_failure_decoder())
                                  .defaulted("connectionsFailure", &L::connections_failure, listing_failure_decoder())
                                  .defaulted("callFailures", &L::call_failures, call_failures_decoder());
  return decoder;
}

}  // namespace

std::expected<NetworkList, std::string> network_list_from_json(const Json& json) { return list_decoder()(json); }

}  // namespace tarvelix::platform::standin
