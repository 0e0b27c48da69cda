/*
 * Builds a WQL SELECT over Win32_PnPEntity, runs it and converts the rows into entities. The two
 * public lookups differ in the condition they pass; a shared helper does the query and the
 * conversion and reduces a failure of either to one text.
 */
#include "machine/device_info.h"

#include <utility>

#include "platform/windows/wmi_client.h"

namespace tarvelix::machine {
namespace {

constexpr std::string_view kQueryError = "query wmi usb device info error";
constexpr std::string_view kProperties =
    "HardwareId,Manufacturer,Name,ClassGuid,Status,ConfigManagerErrorCode,DeviceId";

std::string wql_string_literal(std::string_view value) {
  std::string literal = "\"";
  for (const char c : value) {
    // WQL uses the backslash as its escape character, so USB\A must be sent as USB\\A to match a
    // single backslash.
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

std::expected<std::vector<Win32_PnPEntity>, std::string> find_pnp_entities(platform::Wmi& wmi, std::string wql) {
  const auto rows = platform::query_cimv2(wmi, wql);
  if (!rows) return std::unexpected(std::string(kQueryError));
  std::vector<Win32_PnPEntity> entities;
  entities.reserve(rows->size());
  for (const auto& row : *rows) {
    auto entity = read_pnp_entity(row);
    // One unreadable row discards the entities gathered so far.
    if (!entity) return std::unexpected(std::string(kQueryError));
    entities.push_back(*std::move(entity));
  }
  return entities;
}

}  // namespace

// Just the value is escaped; property and op enter the query verbatim and must already be valid
// WQL.
std::string pnp_entity_query(std::string_view property, std::string_view op, std::string_view value) {
  return "SELECT " + std::string(kProperties) + " FROM Win32_PnPEntity WHERE " + std::string(property) + " " +
         std::string(op) + " " + wql_string_literal(value);
}

std::expected<std::vector<Win32_PnPEntity>, std::string> find_pnp_entities_by_device_id(platform::Wmi& wmi,
                                                                                        std::string_view device_id) {
  // An underscore matches any one character under LIKE, so VID_1 also finds VIDX1.
  return find_pnp_entities(wmi, pnp_entity_query("DeviceID", "LIKE", "%" + std::string(device_id) + "%"));
}

std::expected<std::vector<Win32_PnPEntity>, std::string> find_pnp_entities_by_name(platform::Wmi& wmi,
                                                                                   std::string_view name) {
  return find_pnp_entities(wmi, pnp_entity_query("Name", "=", name));
}

}  // namespace tarvelix::machine
