#include "platform/standin/service_manager_standin.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/standin/services_json.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view section_name = "services";
// What a service runs as when the caller names no account.
constexpr std::string_view local_system = "LocalSystem";

RegistryKey service_key(std::string_view name) {
  return {RegistryHive::local_machine, service_registry_path(name), RegistryView::bits_64};
}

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
  if (after == nullptr) {
    if (before == nullptr) return {};
    const auto deleted = registry.delete_key_tree(service_key(before->name));
    if (!deleted && deleted.error() != windows_errors::file_not_found) return deleted;
    return {};
  }
  const bool unchanged =
      before != nullptr && before->config == after->config && before->marked_for_delete == after->marked_for_delete;
  return unchanged ? std::expected<void, WindowsError>() : write_key(registry, *after);
}

const ServiceEntry* entry_at(const ServiceTable& table, const std::string& key) {
  const auto found = table.services().find(key);
  return found == table.services().end() ? nullptr : &found->second;
}

}  // namespace

struct ServiceManagerStandin::State {
  std::mutex mutex;
  ServiceTable table;
  std::shared_ptr<MachineFile> file;
  std::uint64_t loaded_generation = 0;  // the file's, when the table was read
  std::shared_ptr<Registry> registry;
  // By folded name; set by tests only, never loaded from the machine file.
  std::map<std::string, std::function<void()>> start_hooks;

  // Runs one call of the rules on the service under `key` and carries its
  // effect to the registry and the machine file, or undoes it.
  template <class Run>
  auto change(const std::string& key, Run&& run) -> decltype(run(table)) {
    const auto held = hold_file(file.get());
    if (!held) return std::unexpected(windows_errors::gen_failure);
    std::lock_guard lock(mutex);
    if (!catch_up(file.get(), section_name, table, loaded_generation, services_from_json)) {
      return std::unexpected(windows_errors::gen_failure);
    }
    auto before = table;
    auto result = run(table);
    if (!result || before == table) return result;
    const auto* old_entry = entry_at(before, key);
    const auto* new_entry = entry_at(table, key);
    if (auto mirrored = mirror(*registry, old_entry, new_entry); !mirrored) {
      (void)mirror(*registry, new_entry, old_entry);
      table = std::move(before);
      return std::unexpected(mirrored.error());
    }
    if (file && !file->store_section(section_name, [this] { return services_to_json(table); })) {
      (void)mirror(*registry, new_entry, old_entry);
      table = std::move(before);
      return std::unexpected(windows_errors::gen_failure);
    }
    return result;
  }
};

class ServiceManagerStandin::Handle final : public Service {
 public:
  Handle(std::shared_ptr<State> state, std::string key, ServiceAccessMask access)
      : state_(std::move(state)), key_(std::move(key)), access_(access) {}

  std::expected<ServiceStatus, WindowsError> query_status() override {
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
      std::lock_guard lock(state_->mutex);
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
    return call(service_access::remove, [&](ServiceTable& table) { return table.mark_for_delete(key_); });
  }

 private:
  template <class Run>
  auto call(ServiceAccessMask needed, Run&& run) -> decltype(run(std::declval<ServiceTable&>())) {
    using Result = decltype(run(std::declval<ServiceTable&>()));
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
    std::lock_guard lock(state_->mutex);
    if (const auto found = state_->table.find(*key); !found) return std::unexpected(found.error());
    return std::make_unique<Handle>(state_, *std::move(key), access);
  }

  std::expected<std::unique_ptr<Service>, WindowsError> create_service(std::string_view name,
                                                                       const ServiceConfig& config,
                                                                       ServiceAccessMask access) override {
    if ((access_ & manager_access::create_service) == 0) return std::unexpected(windows_errors::access_denied);
    auto key = ServiceTable::key_of(name);
    if (!key) return std::unexpected(key.error());
    const auto created = state_->change(*key, [&](ServiceTable& table) { return table.create(name, config); });
    if (!created) return std::unexpected(created.error());
    return std::make_unique<Handle>(state_, *std::move(key), access);
  }

 private:
  const std::shared_ptr<State> state_;
  const ServiceAccessMask access_;
};

ServiceManagerStandin::ServiceManagerStandin(std::shared_ptr<Registry> registry)
    : ServiceManagerStandin(std::make_shared<State>()) {
  state_->registry = std::move(registry);
}

ServiceManagerStandin::ServiceManagerStandin(std::shared_ptr<State> state) : state_(std::move(state)) {}

void ServiceManagerStandin::set_start_hook_for_test(std::string_view name, std::function<void()> hook) {
  auto key = ServiceTable::key_of(name);
  if (!key) return;
  std::lock_guard lock(state_->mutex);
  if (hook) {
    state_->start_hooks[*key] = std::move(hook);
  } else {
    state_->start_hooks.erase(*key);
  }
}

std::expected<std::shared_ptr<ServiceManagerStandin>, std::string> ServiceManagerStandin::open(
    std::shared_ptr<MachineFile> file, std::shared_ptr<Registry> registry) {
  auto table = services_from_json(file->section(section_name));
  if (!table) return std::unexpected("machine file " + file->path().string() + ": services: " + table.error());
  auto state = std::make_shared<State>();
  state->table = *std::move(table);
  state->file = std::move(file);
  state->registry = std::move(registry);
  return std::shared_ptr<ServiceManagerStandin>(new ServiceManagerStandin(std::move(state)));
}

std::expected<void, WindowsError> ServiceManagerStandin::add_service(ServiceEntry entry) {
  auto key = ServiceTable::key_of(entry.name);
  if (!key) return std::unexpected(key.error());
  return state_->change(*key, [&](ServiceTable& table) { return table.add(std::move(entry)); });
}

std::optional<ServiceEntry> ServiceManagerStandin::service(std::string_view name) const {
  const auto key = ServiceTable::key_of(name);
  if (!key) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  const auto* entry = entry_at(state_->table, *key);
  return entry == nullptr ? std::nullopt : std::optional(*entry);
}

core::Json ServiceManagerStandin::to_json() const {
  std::lock_guard lock(state_->mutex);
  return services_to_json(state_->table);
}

std::expected<std::unique_ptr<ServiceManagerConnection>, WindowsError> ServiceManagerStandin::connect(
    ServiceAccessMask access) {
  return std::make_unique<Connection>(state_, access);
}

}  // namespace tarvelix::platform::standin
