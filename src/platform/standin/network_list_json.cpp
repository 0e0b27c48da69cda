#include "platform/standin/network_list_json.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

template <class T>
using Result = std::expected<T, std::string>;

bool is_failure(const Json& json) { return json.is_object() && json.contains("hresult"); }

// With `with_call`, the failure of a whole listing, which also names the call.
Result<ComError> failure_from_json(const Json& json, bool with_call = false) {
  auto known = with_call ? only_members(json, {"call", "hresult", "description"})
                         : only_members(json, {"hresult", "description"});
  if (!known) return std::unexpected(known.error());
  const auto hresult = unsigned_32(json.at("hresult"), "hresult");
  if (!hresult) return std::unexpected(hresult.error());
  ComError error{.hresult = static_cast<std::int32_t>(*hresult), .description = std::nullopt};
  if (const auto description = json.find("description"); description != json.end()) {
    if (!description->is_string()) return std::unexpected(std::string("\"description\" must be a text"));
    error.description = description->get<std::string>();
  }
  return error;
}

Result<Guid> guid_from_json(const Json& json, std::string_view name) {
  const auto guid = json.is_string() ? guid_from_text(json.get_ref<const std::string&>()) : std::nullopt;
  if (!guid) return std::unexpected(quoted_name(name) + " must be a GUID text");
  return *guid;
}

// A member that is either a failure or a value read by `read`; `fallback` when absent.
template <class T, class Read>
Result<std::expected<T, ComError>> member(const Json& json, std::string_view name, T fallback, Read&& read) {
  const auto it = json.find(name);
  if (it == json.end()) return fallback;
  if (is_failure(*it)) {
    auto failure = failure_from_json(*it);
    if (!failure) return std::unexpected(quoted_name(name) + ": " + failure.error());
    return std::expected<T, ComError>(std::unexpect, *std::move(failure));
  }
  Result<T> value = read(*it, name);
  if (!value) return std::unexpected(value.error());
  return *std::move(value);
}

Result<std::string> text_from_json(const Json& json, std::string_view name) {
  if (!json.is_string()) return std::unexpected(quoted_name(name) + " must be a text");
  return json.get<std::string>();
}

Result<NetworkConnectionInfo> network_connection_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("must be an object"));
  if (auto known = only_members(json, {"adapterId", "connectivity"}); !known) return std::unexpected(known.error());
  auto adapter_id = member(json, "adapterId", Guid{}, guid_from_json);
  if (!adapter_id) return std::unexpected(adapter_id.error());
  auto connectivity = member(json, "connectivity", std::uint32_t{0}, unsigned_32);
  if (!connectivity) return std::unexpected(connectivity.error());
  return NetworkConnectionInfo{*std::move(adapter_id), *std::move(connectivity)};
}

Result<std::vector<NetworkConnectionInfo>> network_connections_from_json(const Json& json, std::string_view name) {
  if (!json.is_array()) return std::unexpected(quoted_name(name) + " must be a list");
  std::vector<NetworkConnectionInfo> connections;
  for (std::size_t i = 0; i < json.size(); ++i) {
    auto connection = network_connection_from_json(json[i]);
    if (!connection) return std::unexpected("connection " + std::to_string(i) + ": " + connection.error());
    connections.push_back(*std::move(connection));
  }
  return connections;
}

Result<NetworkInfo> network_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("must be an object"));
  if (auto known = only_members(json, {"id", "name", "connectivity", "connections"}); !known) {
    return std::unexpected(known.error());
  }
  auto id = member(json, "id", Guid{}, guid_from_json);
  if (!id) return std::unexpected(id.error());
  auto name = member(json, "name", std::string(), text_from_json);
  if (!name) return std::unexpected(name.error());
  auto connectivity = member(json, "connectivity", std::uint32_t{0}, unsigned_32);
  if (!connectivity) return std::unexpected(connectivity.error());
  auto connections =
      member(json, "connections", std::vector<NetworkConnectionInfo>{}, network_connections_from_json);
  if (!connections) return std::unexpected(connections.error());
  return NetworkInfo{*std::move(id), *std::move(name), *std::move(connectivity), *std::move(connections)};
}

Result<NetConnectionEntry> connection_from_json(const Json& json) {
  if (json.is_null()) return NetConnectionEntry(std::nullopt);
  if (is_failure(json)) {
    auto failure = failure_from_json(json);
    if (!failure) return std::unexpected(failure.error());
    return NetConnectionEntry(std::unexpected(*std::move(failure)));
  }
  if (!json.is_object() || !json.contains("guid") || !json.contains("status")) {
    return std::unexpected(std::string("must be an object with \"guid\" and \"status\", null or a failure"));
  }
  if (auto known = only_members(json, {"guid", "status", "name"}); !known) return std::unexpected(known.error());
  const auto guid = guid_from_json(json.at("guid"), "guid");
  if (!guid) return std::unexpected(guid.error());
  const auto status = unsigned_32(json.at("status"), "status");
  if (!status) return std::unexpected(status.error());
  std::string name;
  if (const auto it = json.find("name"); it != json.end()) {
    auto text = text_from_json(*it, "name");
    if (!text) return std::unexpected(text.error());
    name = *std::move(text);
  }
  return NetConnectionEntry(NetConnectionProperties{*guid, *status, std::move(name)});
}

Result<NetworkListError> list_failure_from_json(const Json& json, std::string_view name) {
  constexpr std::array<std::pair<std::string_view, NetworkListCall>, 2> calls{{
      {"createInstance", NetworkListCall::create_instance},
      {"enumerate", NetworkListCall::enumerate},
  }};
  const std::string shape = quoted_name(name) + " must be an object with \"call\" (\"createInstance\" or \"enumerate\") and \"hresult\"";
  if (!is_failure(json) || !json.contains("call") || !json.at("call").is_string()) return std::unexpected(shape);
  const auto& call = json.at("call").get_ref<const std::string&>();
  for (const auto& [call_name, value] : calls) {
    if (call_name != call) continue;
    auto failure = failure_from_json(json, true);
    if (!failure) return std::unexpected(quoted_name(name) + ": " + failure.error());
    return NetworkListError{value, *std::move(failure)};
  }
  return std::unexpected(shape);
}

template <class T, class Read>
Result<void> read_list(const Json& json, std::string_view name, std::string_view element, std::vector<T>& into,
                       Read&& read) {
  const auto it = json.find(name);
  if (it == json.end()) return {};
  if (!it->is_array()) return std::unexpected(quoted_name(name) + " must be a list");
  for (std::size_t i = 0; i < it->size(); ++i) {
    auto value = read((*it)[i]);
    if (!value) return std::unexpected(std::string(element) + " " + std::to_string(i) + ": " + value.error());
    into.push_back(*std::move(value));
  }
  return {};
}

Result<void> read_failure(const Json& json, std::string_view name, std::optional<NetworkListError>& into) {
  const auto it = json.find(name);
  if (it == json.end()) return {};
  auto failure = list_failure_from_json(*it, name);
  if (!failure) return std::unexpected(failure.error());
  into = *std::move(failure);
  return {};
}

Result<void> read_call_failures(const Json& json, std::map<NetConnectionCall, ComError>& into) {
  constexpr std::array<std::pair<std::string_view, NetConnectionCall>, 4> calls{{
      {"setProxyBlanket", NetConnectionCall::set_proxy_blanket},
      {"rename", NetConnectionCall::rename},
      {"disconnect", NetConnectionCall::disconnect},
      {"connect", NetConnectionCall::connect},
  }};
  const auto it = json.find("callFailures");
  if (it == json.end()) return {};
  if (!it->is_object()) return std::unexpected(std::string("\"callFailures\" must be an object"));
  if (auto known = only_members(*it, {"setProxyBlanket", "rename", "disconnect", "connect"}); !known) {
    return std::unexpected("\"callFailures\": " + known.error());
  }
  for (const auto& [name, call] : calls) {
    const auto failure_json = it->find(name);
    if (failure_json == it->end()) continue;
    auto failure = is_failure(*failure_json) ? failure_from_json(*failure_json)
                                             : Result<ComError>(std::unexpected(std::string("must be a failure")));
    if (!failure) return std::unexpected("\"callFailures\": " + quoted_name(name) + ": " + failure.error());
    into[call] = *std::move(failure);
  }
  return {};
}

}  // namespace

std::expected<NetworkList, std::string> network_list_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("the network list must be an object"));
  if (auto known =
          only_members(json, {"networks", "connections", "networksFailure", "connectionsFailure", "callFailures"});
      !known) {
    return std::unexpected(known.error());
  }
  NetworkList list;
  for (auto read : {read_list(json, "networks", "network", list.networks, network_from_json),
                    read_list(json, "connections", "connection", list.connections, connection_from_json),
                    read_failure(json, "networksFailure", list.networks_failure),
                    read_failure(json, "connectionsFailure", list.connections_failure),
                    read_call_failures(json, list.call_failures)}) {
    if (!read) return std::unexpected(read.error());
  }
  return list;
}

}  // namespace tarvelix::platform::standin
