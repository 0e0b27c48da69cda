#include "platform/standin/registry_standin.h"

#include <utility>

#include "platform/standin/registry_json.h"

namespace tarvelix::platform::standin {
namespace {

constexpr SectionFormat<RegistryTree> registry_section{"registry", registry_from_json, registry_to_json};

}  // namespace

RegistryStandin::RegistryStandin(RegistryTree tree, std::shared_ptr<MachineFile> file)
    : section_(std::move(file), registry_section, std::move(tree)) {}

std::expected<std::shared_ptr<RegistryStandin>, std::string> RegistryStandin::open(std::shared_ptr<MachineFile> file) {
  auto tree = MachineSection<RegistryTree, RegistrySectionText>::load(*file, registry_section);
  if (!tree) return std::unexpected(tree.error());
  return std::shared_ptr<RegistryStandin>(new RegistryStandin(*std::move(tree), std::move(file)));
}

template <class Query>
auto RegistryStandin::query(const RegistryKey& key, Query&& run) const {
  using Result = decltype(run(std::declval<const RegistryTree&>(), std::declval<const KeyPath&>()));
  const auto path = resolve_key(key);
  if (!path) return Result(std::unexpected(path.error()));
  return section_.read([&](const RegistryTree& tree) { return run(tree, *path); });
}

template <class Change>
std::expected<void, WindowsError> RegistryStandin::change(const RegistryKey& key, Change&& run) {
  const auto path = resolve_key(key);
  if (!path) return std::unexpected(path.error());
  const auto changed = section_.change(*path, [&](RegistryTree& tree) { return run(tree, *path); });
  if (!changed) {
    const auto code = changed.error().in_use ? windows_errors::sharing_violation : windows_errors::registry_io_failed;
    return std::unexpected(WindowsError{code.code, changed.error().text});
  }
  return *changed;
}

std::expected<void, WindowsError> RegistryStandin::set_key_permissions(const RegistryKey& key,
                                                                       KeyPermissions permissions) {
  return change(key, [&](RegistryTree& tree, const KeyPath& path) { return tree.set_permissions(path, permissions); });
}

core::Json RegistryStandin::to_json() const { return section_.read(registry_to_json); }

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
