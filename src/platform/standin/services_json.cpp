#include "platform/standin/services_json.h"

#include <functional>
#include <vector>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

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

// The four members of a status step, kept in the record at `step`.
template <class Record, class Step>
decode::RecordDecoder<Record>& add_step_fields(decode::RecordDecoder<Record>& decoder, Step step) {
  return decoder.defaulted("state", nested(step, &StatusStep::state), u32)
      .defaulted("checkpoint", nested(step, &StatusStep::checkpoint), u32)
      .defaulted("waitHint", nested(step, &StatusStep::wait_hint), u32)
      .defaulted("reads", nested(step, &StatusStep::reads), u32);
}

const decode::RecordDecoder<StatusStep>& step_decoder() {
  static const auto decoder =
      add_step_fields(decode::RecordDecoder<StatusStep>("StatusStep").stored_form(), std::identity{});
  return decoder;
}

Result<std::vector<StatusStep>> walk(const Json& value) { return decode::list(value, step_decoder()); }

const decode::RecordDecoder<ServiceEntry>& service_decoder() {
  const auto config = [](auto field) { return nested(&ServiceEntry::config, field); };
  static const auto decoder =
      add_step_fields(decode::RecordDecoder<ServiceEntry>("ServiceEntry")
                          .stored_form()
                          .defaulted("type", config(&ServiceConfig::service_type), u32)
                          .defaulted("startType", config(&ServiceConfig::start_type), u32)
                          .defaulted("errorControl", config(&ServiceConfig::error_control), u32)
                          .required("binaryPath", config(&ServiceConfig::binary_path), text)
                          .defaulted("loadOrderGroup", config(&ServiceConfig::load_order_group), text)
                          .defaulted("tag", config(&ServiceConfig::tag), u32)
                          .defaulted("displayName", config(&ServiceConfig::display_name), text)
                          .defaulted("processId", &ServiceEntry::process_id, u32)
                          .defaulted("walk", &ServiceEntry::walk, walk)
                          .defaulted("startWalk", &ServiceEntry::start_walk, walk)
                          .defaulted("stopWalk", &ServiceEntry::stop_walk, walk)
                          .defaulted("markedForDelete", &ServiceEntry::marked_for_delete, decode::boolean),
                      &ServiceEntry::status);
  return decoder;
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
  if (!section.is_object()) return std::unexpected(decode::invalid_type(section, "a map of services by name"));
  for (const auto& [name, json] : section.items()) {
    auto service = service_decoder()(json);
    if (!service) return std::unexpected("service \"" + name + "\": " + service.error());
    service->name = name;
    if (const auto added = table.add(*std::move(service)); !added) {
      const bool twice = added.error() == windows_errors::service_exists;
      return std::unexpected("service \"" + name +
                             "\": " + (twice ? "is listed twice (names ignore case)" : "is not a valid service name"));
    }
  }
  return table;
}

}  // namespace tarvelix::platform::standin
