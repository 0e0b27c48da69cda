/*
 * Gathers what tells whether a restart is still owed: the boot time, the services marked for
 * deletion, the pending file renames and the marker files that exist. The steps run in that order
 * after a check of the paths, and the first failure ends the query with its text and no partial
 * state. The restart flag is derived from the collected lists at the end.
 */
#include "native_system/installation_state.h"

#include <algorithm>
#include <utility>

#include "core/record_json.h"
#include "native_system/absolute_path.h"
#include "native_system/file_entry.h"
#include "native_system/pending_file_renames.h"
#include "native_system/service_deletion_mark.h"
#include "native_system/target_name.h"
#include "platform/platform.h"
#include "platform/windows/windows_error_text.h"
#include "platform/windows/wmi_client.h"

namespace tarvelix::native_system {
namespace {

using Failure = std::unexpected<std::string>;

// An empty list passes, so a query may leave out any of the three; a single path that is not plain
// and absolute fails them all.
bool all_paths_plain(const InstallationStateQuery& query) {
  const auto plain = [](const std::vector<std::string>& paths) {
    return std::ranges::all_of(paths, [](const std::string& path) { return is_plain_absolute_path(path); });
  };
  return plain(query.files) && plain(query.directories) && plain(query.rebootMarkers);
}

std::expected<std::string, std::string> read_boot_time(platform::Wmi& wmi) {
  // The calling thread has to be prepared for WMI before it sends a query.
  if (auto prepared = platform::prepare_wmi_thread(); !prepared) return Failure(prepared.error().text());
  const auto rows = wmi.query(platform::wmi_namespaces::cimv2, "SELECT LastBootUpTime FROM Win32_OperatingSystem");
  if (!rows) {
    // A connection failure keeps its own text; only other errors get the prefix that names the
    // query.
    if (platform::is_wmi_connection_failure(rows.error())) return Failure(rows.error().text());
    return Failure("query boot session failed: " + rows.error().text());
  }
  // No row, no such column, a value that is not text and an empty text all end in the same
  // "unavailable" error.
  const platform::WmiValue* boot = rows->empty() ? nullptr : rows->front().find("LastBootUpTime");
  const std::string* text = boot ? boot->as_text() : nullptr;
  if (!text || text->empty()) return Failure("system boot time is unavailable");
  return *text;
}

std::expected<std::vector<std::string>, std::string> services_marked_for_deletion(
    const platform::Registry& registry, const std::vector<std::string>& names) {
  std::vector<std::string> marked;
  for (const auto& name : names) {
    // Each name is checked before it is used for a registry read. Names are taken one by one, so a
    // bad second name is found only after the first was read.
    if (auto valid = validate_target_name(name); !valid) return Failure(valid.error());
    const auto mark = read_service_deletion_mark(registry, name);
    if (!mark) {
      const auto text = platform::os_error_text(mark.error().error.code);
      // The step that failed picks the wording: opening the service key, or reading its deletion
      // state.
      if (mark.error().step == DeletionMarkStep::open_service_key) {
        return Failure("query driver service " + name + " failed: " + text);
      }
      return Failure("query driver deletion state " + name + " failed: " + text);
    }
    if (mark->marked()) marked.push_back(name);
  }
  return marked;
}

}  // namespace

constexpr auto installation_state_fields =
    core::fields(core::field("bootTime", &InstallationState::bootTime),
                 core::field("pendingDeletionServices", &InstallationState::pendingDeletionServices),
                 core::field("pendingFiles", &InstallationState::pendingFiles),
                 core::field("requiresReboot", &InstallationState::requiresReboot));

void to_json(core::Json& json, const InstallationState& state) {
  json = core::record_json(state, installation_state_fields);
}

std::expected<InstallationState, std::string> query_installation_state(platform::Platform& platform,
                                                                       const InstallationStateQuery& query) {
  if (!all_paths_plain(query)) return Failure("installation state paths must be absolute");
  auto boot_time = read_boot_time(*platform.wmi);
  if (!boot_time) return Failure(std::move(boot_time.error()));
  auto services = services_marked_for_deletion(*platform.registry, query.services);
  if (!services) return Failure(std::move(services.error()));
  auto pending = query_pending_file_renames(*platform.registry, query);
  if (!pending) return Failure(std::move(pending.error()));
  // Markers that exist are listed in pendingFiles after the renames; a missing one is passed over,
  // and an error other than absence ends the query.
  for (const auto& marker : query.rebootMarkers) {
    const auto exists = path_exists(*platform.file_system, marker);
    if (!exists) return Failure("query reboot marker failed: " + platform::os_error_text(exists.error().code));
    if (*exists) pending->push_back(marker);
  }
  InstallationState state{.bootTime = std::move(*boot_time),
                          .pendingDeletionServices = std::move(*services),
                          .pendingFiles = std::move(*pending)};
  // Reads the lists from the state, since the locals were moved from above. One existing marker is
  // enough: pendingFiles then has an entry and the flag is true, even with no service marked.
  state.requiresReboot = !state.pendingDeletionServices.empty() || !state.pendingFiles.empty();
  return state;
}

}  // namespace tarvelix::native_system
