/*
 * Answers service calls from a table of services and carries what they change into each service's
 * registry key. A connection checks the name and hands out a handle that holds the folded name and
 * an access mask; a call on the handle checks the mask and then goes through State::change. That
 * function runs one ServiceTable rule inside the machine section, mirrors the entry's change to
 * the registry, and puts both back if the registry refuses it. Connections and handles share one
 * State, so they see the same table and can outlive the manager object that made them.
 */
#include "platform/standin/service_manager_standin.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/standin/machine_section.h"
#include "platform/standin/services_json.h"

namespace tarvelix::platform::standin {
namespace {

constexpr SectionFormat<ServiceTable> services_section{"services", services_from_json, services_to_json};
// What a service runs as when the caller names no account.
constexpr std::string_view local_system = "LocalSystem";

// The write and the delete in mirror both build their key here, so that they meet in the same
// registry view.
RegistryKey service_key(std::string_view name) {
  return {RegistryHive::local_machine, service_registry_path(name), RegistryView::bits_64};
}

// Writes the whole key, not the difference, and stops at the first failure with the earlier values
// left in place; State::change then calls mirror the other way round to undo them.
std::expected<void, WindowsError> write_key(Registry& registry, const ServiceEntry& service) {
  const auto key = service_key(service.name);
  const auto& config = service.config;
  const std::pair<std::string_view, RegistryValue> values[] = {
      {"Type", RegistryValue::dword(config.service_type)},
      {"Start", RegistryValue::dword(config.start_type)},
      {"ErrorControl", RegistryValue::dword(config.error_control)},
      {"ImagePath", RegistryValue::expand_string(config.binary_path)},
      {"DisplayName", RegistryValue::string(config.display_name)},
      {"ObjectName", RegistryValue::string(local_system)},
  };
  if (auto created = registry.create_key(key); !created) return created;
  for (const auto& [name, value] : values) {
    if (auto written = registry.write_value(key, name, value); !written) return written;
  }
  if (!service.marked_for_delete) return {};
  return registry.write_value(key, "DeleteFlag", RegistryValue::dword(1));
}

// Brings the service's key in line with the database after a change.
std::expected<void, WindowsError> mirror(Registry& registry, const ServiceEntry* before, const ServiceEntry* after) {
  // An entry that is gone takes its key with it. This serves a deletion and also the undoing of a
  // creation, where `before` is the new entry and `after` is null.
  if (after == nullptr) {
    if (before == nullptr) return {};
    const auto deleted = registry.delete_key_tree(service_key(before->name));
    // A key that is already gone is the wanted result, for instance when create_key failed and the
    // creation is now being undone.
    if (!deleted && deleted.error() != windows_errors::file_not_found) return deleted;
    return {};
  }
  // Status, process id and walks have no value in the key, so a status read that just moves the
  // walk on writes nothing to the registry.
  const bool unchanged =
      before != nullptr && before->config == after->config && before->marked_for_delete == after->marked_for_delete;
  return unchanged ? std::expected<void, WindowsError>() : write_key(registry, *after);
}

const ServiceEntry* entry_at(const ServiceTable& table, const std::string& key) {
  const auto found = table.services().find(key);
  return found == table.services().end() ? nullptr : &found->second;
}

// A copy, because the rule that runs next may change or erase the entry the pointer leads to.
std::optional<ServiceEntry> copy_of(const ServiceEntry* entry) {
  return entry == nullptr ? std::nullopt : std::optional(*entry);
}

const ServiceEntry* optional_ptr(const std::optional<ServiceEntry>& entry) { return entry ? &*entry : nullptr; }

}  // namespace

struct ServiceManagerStandin::State {
  explicit State(std::shared_ptr<Registry> registry) : registry(std::move(registry)) {}
  State(std::shared_ptr<MachineFile> file, ServiceTable table, std::shared_ptr<Registry> registry)
      : section(std::move(file), services_section, std::move(table)), registry(std::move(registry)) {}

  MachineSection<ServiceTable, ServicesSectionText> section;
  std::shared_ptr<Registry> registry;
  // Guards start_hooks alone; the table is reached through `section`.
  std::mutex hooks_mutex;
  // By folded name; set by tests only, never loaded from the machine file.
  std::map<std::string, std::function<void()>> start_hooks;

  // Runs one call of the rules on the service under `key` and carries its
  // effect to the registry, or undoes it; the key's registry changes are
  // written to the machine file together with the table's.
  template <class Run>
  auto change(const std::string& key, Run&& run) -> decltype(run(std::declval<ServiceTable&>())) {
    // Declared outside the lambda because mirror_back, which is handed to the section as well,
    // reads them too.
    std::optional<ServiceEntry> old_entry;
    std::optional<ServiceEntry> new_entry;
    const auto mirror_back = [&] { (void)mirror(*registry, optional_ptr(new_entry), optional_ptr(old_entry)); };
    auto changed = section.change_with_inner(
        key,
        [&](ServiceTable& table) {
          old_entry = copy_of(entry_at(table, key));
          auto result = run(table);
          // A refused rule is passed on with no undo, so a rule has to finish its checks before it
          // changes the table.
          if (!result) return result;
          new_entry = copy_of(entry_at(table, key));
          if (auto mirrored = mirror(*registry, optional_ptr(old_entry), optional_ptr(new_entry)); !mirrored) {
            // mirror may have stopped halfway, so the key is brought back to the old entry, or
            // deleted when there was none, before the table gets its old entry back.
            mirror_back();
            table.put_back(key, old_entry);
            return decltype(result)(std::unexpected(mirrored.error()));
          }
          return result;
        },
        mirror_back);
    // There are two layers of failure: the outer one comes from the section, while a refusal by
    // the rule or the registry lies inside the value and leaves through the last return.
    if (!changed) {
      const auto code = changed.error().in_use ? windows_errors::sharing_violation : windows_errors::gen_failure;
      return std::unexpected(WindowsError{code.code, changed.error().text});
    }
    return *std::move(changed);
  }
};

// Keeps the folded name, not a pointer to the entry, because the entry can be erased while the
// handle is open; each call looks the service up again.
class ServiceManagerStandin::Handle final : public Service {
 public:
  Handle(std::shared_ptr<State> state, std::string key, ServiceAccessMask access)
      : state_(std::move(state)), key_(std::move(key)), access_(access) {}

  std::expected<ServiceStatus, WindowsError> query_status() override {
    // A read goes through State::change too, since it moves the walk on and may erase a service
    // marked for deletion, whose key must then go as well.
    return call(service_access::query_status, [&](ServiceTable& table) { return table.read_status(key_); });
  }

  std::expected<ServiceConfig, WindowsError> query_config() override {
    return call(service_access::query_config, [&](ServiceTable& table) -> std::expected<ServiceConfig, WindowsError> {
      const auto found = table.find(key_);
      if (!found) return std::unexpected(found.error());
      return (*found)->config;
    });
  }

  std::expected<void, WindowsError> start() override {
    auto started = call(service_access::start, [&](ServiceTable& table) { return table.start(key_); });
    if (!started) return started;
    std::function<void()> hook;
    {
      std::lock_guard lock(state_->hooks_mutex);
      // Copied under the lock, so that a hook replaced or removed meanwhile does not pull away the
      // one about to run.
      if (const auto found = state_->start_hooks.find(key_); found != state_->start_hooks.end()) hook = found->second;
    }
    // Outside the lock: the hook may take a while and may query the service.
    if (hook) hook();
    return started;
  }

  std::expected<ServiceStatus, WindowsError> stop() override {
    return call(service_access::stop, [&](ServiceTable& table) { return table.stop(key_); });
  }

  std::expected<void, WindowsError> remove() override {
    // A stopped service leaves the table and its key is deleted at once; a running one stays with
    // DeleteFlag in its key, and both go when a status read shows it stopped.
    return call(service_access::remove, [&](ServiceTable& table) { return table.mark_for_delete(key_); });
  }

 private:
  template <class Run>
  auto call(ServiceAccessMask needed, Run&& run) -> decltype(run(std::declval<ServiceTable&>())) {
    using Result = decltype(run(std::declval<ServiceTable&>()));
    // Every needed bit has to be granted: were `needed` 6 and the mask 2, the result 2 would
    // differ from 6 and the call would be refused.
    if ((access_ & needed) != needed) return Result(std::unexpected(windows_errors::access_denied));
    auto result = state_->change(key_, run);
    // The service this handle was opened on has gone since.
    if (!result && result.error() == windows_errors::service_does_not_exist) {
      return Result(std::unexpected(windows_errors::service_marked_for_delete));
    }
    return result;
  }

  const std::shared_ptr<State> state_;
  const std::string key_;
  const ServiceAccessMask access_;
};

class ServiceManagerStandin::Connection final : public ServiceManagerConnection {
 public:
  Connection(std::shared_ptr<State> state, ServiceAccessMask access) : state_(std::move(state)), access_(access) {}

  std::expected<std::unique_ptr<Service>, WindowsError> open_service(std::string_view name,
                                                                     ServiceAccessMask access) override {
    auto key = ServiceTable::key_of(name);
    if (!key) return std::unexpected(key.error());
    // Checks that the service exists and no more. The pointer found is not followed outside the
    // read, as the entry may be erased by then.
    const auto found = state_->section.read([&](const ServiceTable& table) { return table.find(*key); });
    if (!found) return std::unexpected(found.error());
    return std::make_unique<Handle>(state_, *std::move(key), access);
  }

  std::expected<std::unique_ptr<Service>, WindowsError> create_service(std::string_view name,
                                                                       const ServiceConfig& config,
                                                                       ServiceAccessMask access) override {
    if ((access_ & manager_access::create_service) == 0) return std::unexpected(windows_errors::access_denied);
    auto key = ServiceTable::key_of(name);
    if (!key) return std::unexpected(key.error());
    // The rule gets the name as the caller wrote it, since the entry keeps that case, while the
    // folded key tells State::change which entry to copy and mirror.
    const auto created = state_->change(*key, [&](ServiceTable& table) { return table.create(name, config); });
    if (!created) return std::unexpected(created.error());
    return std::make_unique<Handle>(state_, *std::move(key), access);
  }

 private:
  const std::shared_ptr<State> state_;
  const ServiceAccessMask access_;
};

ServiceManagerStandin::ServiceManagerStandin(std::shared_ptr<Registry> registry)
    : ServiceManagerStandin(std::make_shared<State>(std::move(registry))) {}

ServiceManagerStandin::ServiceManagerStandin(std::shared_ptr<State> state) : state_(std::move(state)) {}

void ServiceManagerStandin::set_start_hook_for_test(std::string_view name, std::function<void()> hook) {
  auto key = ServiceTable::key_of(name);
  // An invalid name is ignored without an error. The service need not exist yet, as the hook is
  // looked up by folded name at each start.
  if (!key) return;
  std::lock_guard lock(state_->hooks_mutex);
  if (hook) {
    state_->start_hooks[*key] = std::move(hook);
  } else {
    state_->start_hooks.erase(*key);
  }
}

std::expected<std::shared_ptr<ServiceManagerStandin>, std::string> ServiceManagerStandin::open(
    std::shared_ptr<MachineFile> file, std::shared_ptr<Registry> registry) {
  // Loaded while `file` is still held here, before it is moved into the State.
  auto table = MachineSection<ServiceTable, ServicesSectionText>::load(*file, services_section);
  if (!table) return std::unexpected(table.error());
  auto state = std::make_shared<State>(std::move(file), *std::move(table), std::move(registry));
  // The constructor is private, so make_shared could not reach it.
  return std::shared_ptr<ServiceManagerStandin>(new ServiceManagerStandin(std::move(state)));
}

std::expected<void, WindowsError> ServiceManagerStandin::add_service(ServiceEntry entry) {
  // Taken before the entry is moved into the table, because the key comes from its name.
  auto key = ServiceTable::key_of(entry.name);
  if (!key) return std::unexpected(key.error());
  return state_->change(*key, [&](ServiceTable& table) { return table.add(std::move(entry)); });
}

std::optional<ServiceEntry> ServiceManagerStandin::service(std::string_view name) const {
  const auto key = ServiceTable::key_of(name);
  if (!key) return std::nullopt;
  // Copied inside the read, so that the caller holds nothing that points into the table. An
  // invalid name and an unknown service both give nullopt.
  return state_->section.read([&](const ServiceTable& table) { return copy_of(entry_at(table, *key)); });
}

core::Json ServiceManagerStandin::to_json() const { return state_->section.read(services_to_json); }

std::expected<std::unique_ptr<ServiceManagerConnection>, WindowsError> ServiceManagerStandin::connect(
    ServiceAccessMask access) {
  // Grants whatever mask is asked for; Connection tests it when a service is created.
  return std::make_unique<Connection>(state_, access);
}

}  // namespace tarvelix::platform::standin
