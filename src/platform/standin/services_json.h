#pragma once
// The stand-in service manager's form in the machine file, by key name:
//   { "Spooler": {
//       "type": 16, "startType": 2, "errorControl": 1,
//       "binaryPath": "C:\\Windows\\System32\\spoolsv.exe",
//       "loadOrderGroup": "", "tag": 0, "displayName": "Print Spooler",
//       "state": 4, "checkpoint": 0, "waitHint": 0, "reads": 1, "processId": 4100,
//       "walk": [ { "state": 3, "checkpoint": 1, "waitHint": 2000, "reads": 1 } ],
//       "startWalk": [ ... ], "stopWalk": [ ... ], "markedForDelete": true } }
// Everything but "binaryPath" may be left out: a stopped service of its own
// process, started on demand, with normal error control and one read per
// step. Empty walks and a false "markedForDelete" are left out on saving.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/standin/machine_section.h"
#include "platform/standin/service_table.h"

namespace tarvelix::platform::standin {

core::Json services_to_json(const ServiceTable& table);

// The section's text kept as the text of each service, so that a change of
// one service writes that one again, not the whole table, and another
// process's change is read by the services whose text it changed (the text
// of a machine section, machine_section.h).
class ServicesSectionText {
 public:
  using Scope = std::string;  // the service's folded name

  explicit ServicesSectionText(core::Json (*)(const ServiceTable&)) {}

  static std::optional<ServiceEntry> part(const ServiceTable& table, const std::string& key) {
    const auto found = table.services().find(key);
    return found == table.services().end() ? std::nullopt : std::optional(found->second);
  }
  void reset(const ServiceTable& table);
  void update(const ServiceTable& table, const std::string& key);
  void text(const ServiceTable& table, std::string& out) const;

  std::optional<SectionRead> read(ServiceTable& table, std::string_view text, std::string_view kept);
  // The section's text `kept` edited so (machine_file_edits.h), read by the
  // services the edit touches: whether the table caught up with it (not
  // when the edit is not one of whole services, or only a load reads it).
  bool read_edit(ServiceTable& table, std::string_view kept, const TextEdit& edit);

 private:
  // The services a read found changed, as read (none: gone), by folded name,
  // put into the table and their texts kept.
  using ReadServices = std::vector<std::pair<std::string, std::optional<ServiceEntry>>>;
  void load_changes(ServiceTable& table, ReadServices changes);

  std::map<std::string, std::string> members_;  // by folded name
};

// The error names the service at fault; no section at all is no service.
std::expected<ServiceTable, std::string> services_from_json(const core::Json& section);

}  // namespace tarvelix::platform::standin
