#include "platform/standin/registry_standin.h"

#include <optional>
#include <utility>

#include "platform/standin/registry_json.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view registry_section = "registry";

}  // namespace

RegistryStandin::RegistryStandin(RegistryTree tree, std::shared_ptr<MachineFile> file)
    : tree_(std::move(tree)), file_(std::move(file)) {}

std::expected<std::shared_ptr<RegistryStandin>, std::string> RegistryStandin::open(std::shared_ptr<MachineFile> file) {
  auto tree = registry_from_json(file->section(registry_section));
  if (!tree) {
    return std::unexpected("machine file " + file->path().string() + ": registry: " + tree.error());
  }
  return std::shared_ptr<RegistryStandin>(new RegistryStandin(*std::move(tree), std::move(file)));
}

template <class Query>
auto RegistryStandin::query(const RegistryKey& key, Query&& run) const {
  using Result = decltype(run(tree_, std::declval<const KeyPath&>()));
  const auto path = resolve_key(key);
  if (!path) return Result(std::unexpected(path.error()));
  std::lock_guard lock(mutex_);
  return run(tree_, *path);
}

template <class Change>
std::expected<void, WindowsError> RegistryStandin::change(const RegistryKey& key, Change&& run) {
  const auto path = resolve_key(key);
  if (!path) return std::unexpected(path.error());
  const auto held = hold_file(file_.get());
  if (!held) return std::unexpected(windows_errors::registry_io_failed);
  std::lock_guard lock(mutex_);
  if (!catch_up(file_.get(), registry_section, tree_, loaded_generation_, registry_from_json)) {
    return std::unexpected(windows_errors::registry_io_failed);
  }
  std::optional<RegistryTree> before;
  if (file_) before = tree_;
  if (auto changed = run(tree_, *path); !changed) return changed;
  if (file_ && before != tree_ && !file_->store_section(registry_section, [this] { return registry_to_json(tree_); })) {
    tree_ = *std::move(before);
    return std::unexpected(windows_errors::registry_io_failed);
  }
  return {};
}

std::expected<void, WindowsError> RegistryStandin::set_key_permissions(const RegistryKey& key,
                                                                       KeyPermissions permissions) {
  return change(key, [&](RegistryTree& tree, const KeyPath& path) { return tree.set_permissions(path, permissions); });
}

core::Json RegistryStandin::to_json() const {
  std::lock_guard lock(mutex_);
  return registry_to_json(tree_);
}

std::expected<void, WindowsError> RegistryStandin::open_key(const RegistryKey& key, RegistryAccess access) const {
  return query(key, [&](const RegistryTree& tree, const KeyPath& path) { return tree.open(path, access); });
}

std::expected<void, WindowsError> RegistryStandin::create_key(const RegistryKey& key) {
  return change(key, [](RegistryTree& tree, const KeyPath& path) { return tree.create(path); });
}

std::expected<void, WindowsError> RegistryStandin::delete_key_tree(const RegistryKey& key) {
  return change(key, [](RegistryTree& tree, const KeyPath& path) { return tree.delete_tree(path); });
}

std::expected<std::vector<std::string>, WindowsError> RegistryStandin::list_subkeys(const RegistryKey& key) const {
  return query(key, [](const RegistryTree& tree, const KeyPath& path) { return tree.subkeys(path); });
}

std::expected<std::vector<RegistryValueEntry>, WindowsError> RegistryStandin::list_values(
    const RegistryKey& key) const {
  return query(key, [](const RegistryTree& tree, const KeyPath& path) { return tree.values(path); });
}

std::expected<RegistryValue, WindowsError> RegistryStandin::read_value(const RegistryKey& key,
                                                                       std::string_view name) const {
  return query(key, [&](const RegistryTree& tree, const KeyPath& path) { return tree.read(path, name); });
}

std::expected<void, WindowsError> RegistryStandin::write_value(const RegistryKey& key, std::string_view name,
                                                               const RegistryValue& value) {
  return change(key, [&](RegistryTree& tree, const KeyPath& path) { return tree.write(path, name, value); });
}

std::expected<void, WindowsError> RegistryStandin::delete_value(const RegistryKey& key, std::string_view name) {
  return change(key, [&](RegistryTree& tree, const KeyPath& path) { return tree.erase(path, name); });
}

}  // namespace tarvelix::platform::standin
