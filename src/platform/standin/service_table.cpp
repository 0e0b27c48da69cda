/*
 * Applies the rules of the service calls to a map of services and plays out their statuses. A rule
 * makes its checks in a fixed order, which decides the error when several apply, and changes the
 * map after the last check. Starting or stopping sets the first step of a walk as the status, and
 * read_status then moves one step on as reads use it up, so time passes by reads and not by a
 * clock. Process ids count upwards from the highest one known, which is counted afresh after a
 * load of changes.
 */
#include "platform/standin/service_table.h"

#include <algorithm>
#include <utility>

#include "platform/standin/registry_path.h"

namespace tarvelix::platform::standin {
namespace {

// The longest service name Windows takes.
constexpr std::size_t max_name_length = 256;

// Each step lasts one read by default, so after a usual start the first read shows START_PENDING
// and the second shows RUNNING, which then stays.
std::vector<StatusStep> usual_walk(std::uint32_t pending, std::uint32_t end) {
  return {{.state = pending, .checkpoint = 1, .wait_hint = 2000}, {.state = end}};
}

// A new service's name holds no control character (NUL, tab, line break,
// ...): it names the service's registry key and stands in every text about it.
bool holds_control_character(std::string_view name) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // count as a control character.
  return std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool is_pending(std::uint32_t state) {
  return state == service_states::start_pending || state == service_states::stop_pending;
}

}  // namespace

ServiceStatus status_of(const ServiceEntry& service) {
  // The entry can still hold its process id when its status turns to stopped, since read_status
  // clears it after showing that state; the status shows 0 already.
  const bool stopped = service.status.state == service_states::stopped;
  return {
      .service_type = service.config.service_type,
      .current_state = service.status.state,
      .checkpoint = service.status.checkpoint,
      .wait_hint = service.status.wait_hint,
      .process_id = stopped ? 0 : service.process_id,
  };
}

std::expected<std::string, WindowsError> ServiceTable::key_of(std::string_view name) {
  // The length is counted in bytes: 256 pass and 257 are refused. Slashes are refused because the
  // name becomes one part of a registry path.
  if (name.empty() || name.size() > max_name_length || name.find_first_of("\\/") != std::string_view::npos) {
    return std::unexpected(windows_errors::invalid_name);
  }
  return fold_name(name);
}

// Checks just the name's form and that it is not taken; the tests of create on control characters,
// binary path and display name are not made here.
std::expected<void, WindowsError> ServiceTable::add(ServiceEntry entry) {
  const auto key = key_of(entry.name);
  if (!key) return std::unexpected(key.error());
  if (services_.contains(*key)) return std::unexpected(windows_errors::service_exists);
  count_process_ids();
  if (entry.status.state != service_states::stopped && entry.process_id == 0) {
    entry.process_id = new_process_id();
  }
  // An entry that brings a higher id lifts the count: after one with 5000, the next start gets
  // 5004.
  last_process_id_ = std::max(last_process_id_, entry.process_id);
  services_.emplace(*key, std::move(entry));
  return {};
}

// The pointer leads into the map and holds until that service is erased; adding others does not
// move it.
std::expected<const ServiceEntry*, WindowsError> ServiceTable::find(const std::string& key) const {
  const auto found = services_.find(key);
  if (found == services_.end()) return std::unexpected(windows_errors::service_does_not_exist);
  return &found->second;
}

ServiceEntry* ServiceTable::find_mutable(const std::string& key) {
  const auto found = services_.find(key);
  return found == services_.end() ? nullptr : &found->second;
}

std::expected<void, WindowsError> ServiceTable::create(std::string_view name, const ServiceConfig& config) {
  const auto key = key_of(name);
  if (!key) return std::unexpected(key.error());
  if (holds_control_character(name)) return std::unexpected(windows_errors::invalid_name);
  // Comes before the binary path check, so a taken name is reported even when the path is empty
  // too.
  if (const auto* existing = find_mutable(*key)) {
    return std::unexpected(existing->marked_for_delete ? windows_errors::service_marked_for_delete
                                                       : windows_errors::service_exists);
  }
  if (config.binary_path.empty()) return std::unexpected(windows_errors::invalid_parameter);
  // Windows keeps names and display names apart from every other service's.
  const std::string folded_display_name = fold_name(config.display_name);
  // With a service "Spooler" shown as "Print Spooler", a new display name "spooler" or "print
  // spooler" clashes, and so does a new service named "print spooler". An empty display name
  // clashes with nothing, as no key is empty.
  const bool clash = std::ranges::any_of(services_, [&](const auto& other) {
    const auto& [other_key, service] = other;
    return other_key == folded_display_name ||
           (!service.config.display_name.empty() && same_name(service.config.display_name, config.display_name)) ||
           same_name(service.config.display_name, name);
  });
  if (clash) return std::unexpected(windows_errors::duplicate_service_name);
  services_.emplace(*key, ServiceEntry{.name = std::string(name), .config = config});
  return {};
}

std::expected<void, WindowsError> ServiceTable::start(const std::string& key) {
  auto* service = find_mutable(key);
  if (service == nullptr) return std::unexpected(windows_errors::service_does_not_exist);
  if (service->marked_for_delete) return std::unexpected(windows_errors::service_marked_for_delete);
  // Tested before the state, so a running service that is disabled reports service_disabled and
  // not service_already_running.
  if (service->config.start_type == service_start_types::disabled) {
    return std::unexpected(windows_errors::service_disabled);
  }
  if (service->status.state != service_states::stopped) {
    return std::unexpected(windows_errors::service_already_running);
  }
  service->process_id = new_process_id();
  // begin_walk takes its steps by value, so a scripted start_walk stays whole for the next start.
  begin_walk(*service, service->start_walk.empty() ? usual_walk(service_states::start_pending, service_states::running)
                                                   : service->start_walk);
  return {};
}

std::expected<ServiceStatus, WindowsError> ServiceTable::stop(const std::string& key) {
  auto* service = find_mutable(key);
  if (service == nullptr) return std::unexpected(windows_errors::service_does_not_exist);
  // The deletion mark is not tested: a marked service has to be stoppable, since it leaves the
  // table once shown stopped.
  if (service->status.state == service_states::stopped) return std::unexpected(windows_errors::service_not_active);
  if (is_pending(service->status.state)) return std::unexpected(windows_errors::service_cannot_accept_ctrl);
  begin_walk(*service, service->stop_walk.empty() ? usual_walk(service_states::stop_pending, service_states::stopped)
                                                  : service->stop_walk);
  // This answer does not count as a read, so the next read_status shows the same step again.
  return status_of(*service);
}

std::expected<void, WindowsError> ServiceTable::mark_for_delete(const std::string& key) {
  auto* service = find_mutable(key);
  if (service == nullptr) return std::unexpected(windows_errors::service_does_not_exist);
  if (service->marked_for_delete) return std::unexpected(windows_errors::service_marked_for_delete);
  // A stopped service goes with the handles, which its caller closes next.
  if (service->status.state == service_states::stopped) {
    services_.erase(key);
  } else {
    service->marked_for_delete = true;
  }
  return {};
}

std::expected<ServiceStatus, WindowsError> ServiceTable::read_status(const std::string& key) {
  auto* service = find_mutable(key);
  if (service == nullptr) return std::unexpected(windows_errors::service_does_not_exist);
  // Taken before the walk moves and the entry may be erased, so the caller sees the status as it
  // stood.
  const auto shown = status_of(*service);
  // A step with `reads` 3 is shown three times: the count falls to 2, then 1, and the third read
  // moves on. A count of 0 acts like 1.
  if (service->status.reads > 1) {
    --service->status.reads;
  } else if (!service->walk.empty()) {
    service->status = service->walk.front();
    service->walk.erase(service->walk.begin());
  }
  // Goes by what was shown, not by the new status, so that a caller sees STOPPED once before a
  // marked service disappears.
  if (shown.current_state == service_states::stopped) {
    service->process_id = 0;
    if (service->marked_for_delete) services_.erase(key);
  }
  return shown;
}

void ServiceTable::put_back(const std::string& key, std::optional<ServiceEntry> entry) {
  // No rule is applied, and the entry is replaced or inserted as needed, so this also restores a
  // service that the call erased.
  if (entry) {
    services_.insert_or_assign(key, *std::move(entry));
  } else {
    services_.erase(key);
  }
}

void ServiceTable::load_changes(std::vector<std::pair<std::string, std::optional<ServiceEntry>>> changes) {
  for (auto& [key, entry] : changes) put_back(key, std::move(entry));
  process_ids_counted_ = false;
}

std::uint32_t ServiceTable::last_process_id() const {
  // Being const, this cannot store what it counts; count_process_ids does. With ids 5000 and 0 the
  // result is 5000, and with no services it is 4096.
  if (process_ids_counted_) return last_process_id_;
  std::uint32_t last = first_process_id_below;
  for (const auto& [key, service] : services_) last = std::max(last, service.process_id);
  return last;
}

void ServiceTable::count_process_ids() {
  // The flag is set after this line, because last_process_id would return the old number if it
  // were already true.
  last_process_id_ = last_process_id();
  process_ids_counted_ = true;
}

std::uint32_t ServiceTable::new_process_id() {
  count_process_ids();
  // Windows' process ids are multiples of four.
  last_process_id_ += 4;
  return last_process_id_;
}

void ServiceTable::begin_walk(ServiceEntry& service, std::vector<StatusStep> walk) {
  // The walk must not be empty, as front() needs an element; both callers put the usual walk in
  // place of an empty one.
  service.status = walk.front();
  walk.erase(walk.begin());
  service.walk = std::move(walk);
}

}  // namespace tarvelix::platform::standin
