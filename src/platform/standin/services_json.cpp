#include "platform/standin/services_json.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace tarvelix::platform::standin {
namespace {

using core::Json;

template <class T>
using Result = std::expected<T, std::string>;

Json step_to_json(const StatusStep& step) {
  return {{"state", step.state}, {"checkpoint", step.checkpoint}, {"waitHint", step.wait_hint}, {"reads", step.reads}};
}

Json walk_to_json(const std::vector<StatusStep>& walk) {
  Json json = Json::array();
  for (const auto& step : walk) json.push_back(step_to_json(step));
  return json;
}

Json service_to_json(const ServiceEntry& service) {
  Json json{
      {"type", service.config.service_type},
      {"startType", service.config.start_type},
      {"errorControl", service.config.error_control},
      {"binaryPath", service.config.binary_path},
      {"loadOrderGroup", service.config.load_order_group},
      {"tag", service.config.tag},
      {"displayName", service.config.display_name},
  };
  json.update(step_to_json(service.status));
  json["processId"] = service.process_id;
  const std::pair<const char*, const std::vector<StatusStep>*> walks[] = {
      {"walk", &service.walk}, {"startWalk", &service.start_walk}, {"stopWalk", &service.stop_walk}};
  for (const auto& [name, walk] : walks) {
    if (!walk->empty()) json[name] = walk_to_json(*walk);
  }
  if (service.marked_for_delete) json["markedForDelete"] = true;
  return json;
}

Result<void> read_u32(const Json& json, const char* name, std::uint32_t& into) {
  const auto found = json.find(name);
  if (found == json.end()) return {};
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(name) + " must be an unsigned 32-bit number");
  }
  into = found->get<std::uint32_t>();
  return {};
}

Result<void> read_text(const Json& json, const char* name, std::string& into) {
  const auto found = json.find(name);
  if (found == json.end()) return {};
  if (!found->is_string()) return std::unexpected(std::string(name) + " must be a text");
  into = found->get<std::string>();
  return {};
}

Result<StatusStep> step_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("a step must be an object"));
  StatusStep step;
  for (auto [name, field] : {std::pair{"state", &step.state},
                             {"checkpoint", &step.checkpoint},
                             {"waitHint", &step.wait_hint},
                             {"reads", &step.reads}}) {
    if (auto read = read_u32(json, name, *field); !read) return std::unexpected(read.error());
  }
  return step;
}

Result<void> read_walk(const Json& json, const char* name, std::vector<StatusStep>& into) {
  const auto found = json.find(name);
  if (found == json.end()) return {};
  if (!found->is_array()) return std::unexpected(std::string(name) + " must be a list");
  for (const auto& element : *found) {
    auto step = step_from_json(element);
    if (!step) return std::unexpected(std::string(name) + ": " + step.error());
    into.push_back(*step);
  }
  return {};
}

Result<ServiceEntry> service_from_json(const std::string& name, const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("must be an object"));
  ServiceEntry service{.name = name};
  auto& config = service.config;
  if (!json.contains("binaryPath")) return std::unexpected(std::string("binaryPath is missing"));
  Result<void> read;
  for (auto [key, field] : {std::pair{"type", &config.service_type},
                            {"startType", &config.start_type},
                            {"errorControl", &config.error_control},
                            {"tag", &config.tag},
                            {"processId", &service.process_id}}) {
    if (read = read_u32(json, key, *field); !read) return std::unexpected(read.error());
  }
  for (auto [key, field] : {std::pair{"binaryPath", &config.binary_path},
                            {"loadOrderGroup", &config.load_order_group},
                            {"displayName", &config.display_name}}) {
    if (read = read_text(json, key, *field); !read) return std::unexpected(read.error());
  }
  auto status = step_from_json(json);
  if (!status) return std::unexpected(status.error());
  service.status = *status;
  for (auto [key, walk] : {std::pair{"walk", &service.walk},
                           {"startWalk", &service.start_walk},
                           {"stopWalk", &service.stop_walk}}) {
    if (read = read_walk(json, key, *walk); !read) return std::unexpected(read.error());
  }
  if (const auto marked = json.find("markedForDelete"); marked != json.end()) {
    if (!marked->is_boolean()) return std::unexpected(std::string("markedForDelete must be true or false"));
    service.marked_for_delete = marked->get<bool>();
  }
  return service;
}

}  // namespace

Json services_to_json(const ServiceTable& table) {
  Json json = Json::object();
  for (const auto& [key, service] : table.services()) json[service.name] = service_to_json(service);
  return json;
}

std::expected<ServiceTable, std::string> services_from_json(const Json& section) {
  ServiceTable table;
  if (section.is_null()) return table;
  if (!section.is_object()) return std::unexpected(std::string("services must be an object"));
  for (const auto& [name, json] : section.items()) {
    auto service = service_from_json(name, json);
    if (!service) return std::unexpected("service \"" + name + "\": " + service.error());
    if (const auto added = table.add(*std::move(service)); !added) {
      const bool twice = added.error() == windows_errors::service_exists;
      return std::unexpected("service \"" + name + "\": " +
                             (twice ? "is listed twice (names ignore case)" : "is not a valid service name"));
    }
  }
  return table;
}

}  // namespace tarvelix::platform::standin
