#pragma once
// The stand-in service manager's database and rules, without locking, files
// or registry: services by folded name with their configuration, their
// status, and the walk of statuses that the coming status reads show, so
// that a test can script how a service starts or stops (the checkpoints and
// wait hints of each read, a start that ends in STOPPED, ...).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/service_manager.h"

namespace tarvelix::platform::standin {

// A status that `reads` status reads in a row show.
struct StatusStep {
  std::uint32_t state = service_states::stopped;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t reads = 1;

  friend bool operator==(const StatusStep&, const StatusStep&) = default;
};

struct ServiceEntry {
  std::string name{};  // the key name as it was created
  ServiceConfig config{};
  StatusStep status{};  // what the next read shows (its `reads` left included)
  std::uint32_t process_id = 0;
  // Where the status goes after `status`, front first; the last step stays.
  std::vector<StatusStep> walk{};
  // The walks that a start and a stop begin; empty: the usual ones, a
  // pending read and then the end state.
  std::vector<StatusStep> start_walk{};
  std::vector<StatusStep> stop_walk{};
  bool marked_for_delete = false;

  friend bool operator==(const ServiceEntry&, const ServiceEntry&) = default;
};

class ServiceTable {
 public:
  using Services = std::map<std::string, ServiceEntry>;  // by folded name

  // invalid_name for a name Windows refuses, else the folded name.
  static std::expected<std::string, WindowsError> key_of(std::string_view name);

  // Seeding and loading: the entry as given (a running one keeps its
  // process id, or gets one). service_exists for a name already present.
  std::expected<void, WindowsError> add(ServiceEntry entry);

  // The rules of the calls, each on the service under a folded name.
  std::expected<const ServiceEntry*, WindowsError> find(const std::string& key) const;
  std::expected<void, WindowsError> create(std::string_view name, const ServiceConfig& config);
  std::expected<void, WindowsError> start(const std::string& key);
  std::expected<ServiceStatus, WindowsError> stop(const std::string& key);
  std::expected<void, WindowsError> mark_for_delete(const std::string& key);
  // Shows the status and moves the walk on by one read; a service marked
  // for deletion goes once a read has shown it stopped.
  std::expected<ServiceStatus, WindowsError> read_status(const std::string& key);

  const Services& services() const { return services_; }

  // Undoes a call's change of the service under `key`: `entry` as it was
  // before the call, or none when there was none.
  void put_back(const std::string& key, std::optional<ServiceEntry> entry);

  // The services under these folded names as a load of the machine file
  // now gives them (none: gone), each with its process id: the table ends
  // as that load would have made it.
  void load_changes(std::vector<std::pair<std::string, std::optional<ServiceEntry>>> changes);

  friend bool operator==(const ServiceTable& a, const ServiceTable& b) {
    return a.services_ == b.services_ && a.last_process_id() == b.last_process_id();
  }

 private:
  ServiceEntry* find_mutable(const std::string& key);
  // The highest process id given or loaded; after a load of changes, that
  // of the services as loaded, counted when next needed.
  std::uint32_t last_process_id() const;
  void count_process_ids();
  std::uint32_t new_process_id();
  void begin_walk(ServiceEntry& service, std::vector<StatusStep> walk);

  // Process ids given to running services count on from above this one.
  static constexpr std::uint32_t first_process_id_below = 4096;

  Services services_;
  std::uint32_t last_process_id_ = first_process_id_below;
  bool process_ids_counted_ = true;
};

// What a read of this service's status shows.
ServiceStatus status_of(const ServiceEntry& service);

}  // namespace tarvelix::platform::standin
