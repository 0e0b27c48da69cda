/*
 * Turns the table of services into JSON and back, and keeps each service's written text so that a
 * change costs one service and not the whole section. A single list of fields drives both
 * directions. When the section's text changes, the members that differ from the kept text are read
 * into a list first, and the table is touched after all of them could be read; where that does not
 * work out, the caller is told that a full load is needed. services_from_json is that full load,
 * and it words the errors.
 */
#include "platform/standin/services_json.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/standin/json_members.h"
#include "platform/standin/json_text.h"
#include "platform/standin/kept_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// The four members of a status step, kept in the record at `step`.
template <class Step>
constexpr auto step_fields(Step step) {
  // Used for a step by itself and for a service's own status, where the accessor leads through
  // ServiceEntry::status and the four members stand directly in the service's object.
  return core::fields(core::field("state", nested(step, &StatusStep::state), u32, core::defaulted),
                      core::field("checkpoint", nested(step, &StatusStep::checkpoint), u32, core::defaulted),
                      core::field("waitHint", nested(step, &StatusStep::wait_hint), u32, core::defaulted),
                      core::field("reads", nested(step, &StatusStep::reads), u32, core::defaulted));
}

constexpr auto status_step_fields = step_fields(std::identity{});

const decode::RecordDecoder<StatusStep>& step_decoder() {
  // Built on first use and kept; initialising a local static is done once even when several
  // threads arrive together.
  static const auto decoder = stored_decoder<StatusStep>("StatusStep", status_step_fields, false);
  return decoder;
}

// A walk's steps in order; an empty walk is left out.
constexpr auto walk = core::codec([](const Json& value) { return decode::list(value, step_decoder()); },
                                  [](const std::vector<StatusStep>& steps) {
                                    Json json = Json::array();
                                    for (const auto& step : steps) {
                                      json.push_back(core::record_json(step, status_step_fields));
                                    }
                                    return json;
                                  });

// Reaches through `config` to one of its members, so the configuration is written flat in the
// service's object and not in one of its own.
constexpr auto config = [](auto member) { return nested(&ServiceEntry::config, member); };

// In the order a service is written: its configuration, its status, then the rest.
constexpr auto service_fields = std::tuple_cat(
    core::fields(core::field("type", config(&ServiceConfig::service_type), u32, core::defaulted),
                 core::field("startType", config(&ServiceConfig::start_type), u32, core::defaulted),
                 core::field("errorControl", config(&ServiceConfig::error_control), u32, core::defaulted),
                 core::field("binaryPath", config(&ServiceConfig::binary_path), text, core::required),
                 core::field("loadOrderGroup", config(&ServiceConfig::load_order_group), text, core::defaulted),
                 core::field("tag", config(&ServiceConfig::tag), u32, core::defaulted),
                 core::field("displayName", config(&ServiceConfig::display_name), text, core::defaulted)),
    step_fields(&ServiceEntry::status),
    core::fields(core::field("processId", &ServiceEntry::process_id, u32, core::defaulted),
                 core::field("walk", &ServiceEntry::walk, walk, core::omissible),
                 core::field("startWalk", &ServiceEntry::start_walk, walk, core::omissible),
                 core::field("stopWalk", &ServiceEntry::stop_walk, walk, core::omissible),
                 core::field("markedForDelete", &ServiceEntry::marked_for_delete, decode::boolean, core::omissible)));

const decode::RecordDecoder<ServiceEntry>& service_decoder() {
  static const auto decoder = stored_decoder<ServiceEntry>("ServiceEntry", service_fields, false);
  return decoder;
}

}  // namespace

Json services_to_json(const ServiceTable& table) {
  Json json = object_with_room(table.services().size());
  for (const auto& [key, service] : table.services()) {
    // The member is named by the service's name in its own case, while the order is that of the
    // folded keys. Those are unique, so no member is added twice.
    append_new_member(json, service.name, core::record_json(service, service_fields));
  }
  return json;
}

void ServicesSectionText::reset(const ServiceTable& table) {
  // Needed first, because update touches one key and would leave the texts of services that the
  // table no longer holds.
  members_.clear();
  for (const auto& [key, service] : table.services()) update(table, key);
}

void ServicesSectionText::update(const ServiceTable& table, const std::string& key) {
  // The document and the section stand above a service's member.
  constexpr int service_depth = 2;
  const auto found = table.services().find(key);
  // A missing service is not an error: it is how a deletion reaches the kept texts.
  if (found == table.services().end()) {
    members_.erase(key);
    return;
  }
  const auto& service = found->second;
  // Kept under the folded name, so the texts come out in the same order as services_to_json writes
  // the services.
  members_.insert_or_assign(
      key, member_text(service.name, json_text(core::record_json(service, service_fields), service_depth)));
}

void ServicesSectionText::text(const ServiceTable&, std::string& out) const {
  ObjectAppender services(out, 1);
  // Joins the texts as kept, without encoding a service again, so update must have run for each
  // service changed since the last reset.
  for (const auto& [key, member] : members_) services.member(member);
  services.end();
}

namespace {

// The section stands above a service's member.
constexpr int section_depth = 1;

// What reads the services that differ from the kept ones.
struct ServiceReading {
  // Collects one differing service and returns its folded name, or nullopt when this path cannot
  // read it. A faulty service is left to the full load, which words the error.
  std::optional<std::string> changed(ReadMember& member) {
    auto service = service_decoder()(member.value);
    auto key = ServiceTable::key_of(member.key);
    // A load gives a running service without one a process id of its own.
    if (!service || !key || (service->status.state != service_states::stopped && service->process_id == 0)) {
      return std::nullopt;
    }
    // The name is not among the decoded fields; it is the member's key.
    service->name = member.key;
    read.emplace_back(*key, *std::move(service));
    return *std::move(key);
  }
  // An empty entry in the list makes the table erase the service.
  void gone(const std::string& key) { read.emplace_back(key, std::nullopt); }
  static std::optional<std::string> fold(const std::string& name) {
    auto key = ServiceTable::key_of(name);
    return key ? std::optional(*std::move(key)) : std::nullopt;
  }

  // Whether only a load reads them, from the changes of `text` against `kept`.
  std::optional<bool> read_changes(std::string_view text, std::string_view kept,
                                   std::span<const ChangedMembers> changes,
                                   const std::map<std::string, std::string>& members) {
    // Has three outcomes: false when the changes were read into `read`, true when a full load is
    // needed, and nullopt when this comparison gave no answer.
    return read_changes_against_kept(
        text, kept, changes, section_depth, members, fold, [this](ReadMember& member) { return changed(member); },
        [this](const std::string& key) { gone(key); });
  }

  std::vector<std::pair<std::string, std::optional<ServiceEntry>>> read;
};

}  // namespace

std::optional<SectionRead> ServicesSectionText::read(ServiceTable& table, std::string_view text,
                                                     std::string_view kept) {
  ServiceReading reading;
  std::optional<KeptMembersRead> read;
  // The first try looks just at the stretches where the new text differs from the kept one.
  // Without an answer from it, the section is read again below against the kept texts of the
  // members.
  if (const auto found = changed_members(text, kept, section_depth)) {
    const auto load_whole = reading.read_changes(text, kept, found->changes, members_);
    if (load_whole) read = KeptMembersRead{found->length, *load_whole};
  }
  if (!read) {
    // The first try may have collected some services before it gave up; left in, they would be
    // applied along with those of the second.
    reading.read.clear();
    read = read_against_kept(
        text, section_depth, members_, [&](ReadMember& member) { return reading.changed(member); },
        [&](const std::string& key) { reading.gone(key); });
  }
  if (!read) return std::nullopt;
  // The table and the kept texts are still untouched here, and the false tells the caller so.
  if (read->load_whole) return SectionRead{read->length, false};
  load_changes(table, std::move(reading.read));
  return SectionRead{read->length, true};
}

bool ServicesSectionText::read_edit(ServiceTable& table, std::string_view kept, const TextEdit& edit) {
  const auto edited = edited_members(kept, edit, section_depth);
  if (!edited) return false;
  ServiceReading reading;
  const auto load_whole = reading.read_changes(edited->members, kept, std::span(&edited->change, 1), members_);
  // Compares an optional with false, so both true and nullopt end here with the table unchanged; a
  // plain truth test would treat an outcome of false like nullopt.
  if (load_whole != false) return false;
  load_changes(table, std::move(reading.read));
  return true;
}

void ServicesSectionText::load_changes(ServiceTable& table, ReadServices changes) {
  // The names are copied out because the list itself is moved into the table on the way.
  std::vector<std::string> keys;
  for (const auto& [key, service] : changes) keys.push_back(key);
  table.load_changes(std::move(changes));
  // Comes after the table's load, since update writes each text from the entry the table holds now
  // and drops those that are gone.
  for (const auto& key : keys) update(table, key);
}

std::expected<ServiceTable, std::string> services_from_json(const Json& section) {
  ServiceTable table;
  // A section that is absent or null gives an empty table; any other value that is not an object
  // is an error.
  if (section.is_null()) return table;
  if (!section.is_object()) return std::unexpected(decode::invalid_type(section, "a map of services by name"));
  for (const auto& [name, json] : section.items()) {
    auto service = service_decoder()(json);
    if (!service) return std::unexpected("service \"" + name + "\": " + service.error());
    // Set before add, which takes the key from the entry's name.
    service->name = name;
    if (const auto added = table.add(*std::move(service)); !added) {
      // add fails for a taken or an invalid name and nothing else, so two texts are enough.
      // "Spooler" and "spooler" fold to one key, and the second of them is reported as listed
      // twice.
      const bool twice = added.error() == windows_errors::service_exists;
      return std::unexpected("service \"" + name +
                             "\": " + (twice ? "is listed twice (names ignore case)" : "is not a valid service name"));
    }
  }
  return table;
}

}  // namespace tarvelix::platform::standin
