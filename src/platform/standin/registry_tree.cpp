#include "platform/standin/registry_tree.h"
#include "core/utf8.h"

#include <algorithm>
#include <ranges>
#include <set>
#include <utility>

#include "platform/windows/utf16.h"

namespace tarvelix::platform::standin {
namespace {

std::string folded_path(const std::vector<std::string>& names, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '\\';
    path += fold_name(names[i]);
  }
  return path;
}

bool grants(KeyPermissions permissions, RegistryAccess access) {
  return access == RegistryAccess::read ? permissions != KeyPermissions::none : permissions == KeyPermissions::full;
}

// The folded path of a key's parent; empty for a key of the hive's root.
std::string parent_path(const std::string& folded) {
  const auto separator = folded.rfind('\\');
  return separator == std::string::npos ? std::string() : folded.substr(0, separator);
}

std::string_view last_name(std::string_view path) {
  const auto separator = path.rfind('\\');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

auto find_value(auto& values, std::string_view name) {
  return std::ranges::find_if(values, [&](const auto& entry) { return same_name(entry.name, name); });
}

}  // namespace

std::string descendant_prefix(const std::string& folded) { return folded.empty() ? folded : folded + '\\'; }

std::string folded_path(const KeyPath& key) { return folded_path(key.names, key.names.size()); }

std::string folded_path(const KeyPath& key, std::size_t count) { return folded_path(key.names, count); }

RegistryTree::RegistryTree() {
  for (auto& keys : hives_) keys.emplace("", KeyNode{});
}

const RegistryTree::Keys& RegistryTree::keys(RegistryHive hive) const { return hives_[std::to_underlying(hive)]; }

const KeyNode* RegistryTree::find(const KeyPath& key) const {
  const auto& keys = hives_[std::to_underlying(key.hive)];
  const auto found = keys.find(folded_path(key));
  return found == keys.end() ? nullptr : &found->second;
}

KeyNode* RegistryTree::find(const KeyPath& key) { return const_cast<KeyNode*>(std::as_const(*this).find(key)); }

std::expected<const KeyNode*, WindowsError> RegistryTree::find_readable(const KeyPath& key) const {
  const KeyNode* node = find(key);
  if (!node) return std::unexpected(windows_errors::file_not_found);
  if (!grants(node->permissions, RegistryAccess::read)) {
    return std::unexpected(windows_errors::access_denied);
  }
  return node;
}

std::expected<KeyNode*, WindowsError> RegistryTree::find_writable(const KeyPath& key) {
  KeyNode* node = find(key);
  if (!node) return std::unexpected(windows_errors::file_not_found);
  if (!grants(node->permissions, RegistryAccess::write)) {
    return std::unexpected(windows_errors::access_denied);
  }
  return node;
}

std::expected<void, WindowsError> RegistryTree::open(const KeyPath& key, RegistryAccess access) const {
  const KeyNode* node = find(key);
  if (!node) return std::unexpected(windows_errors::file_not_found);
  if (!grants(node->permissions, access)) return std::unexpected(windows_errors::access_denied);
  return {};
}

std::expected<void, WindowsError> RegistryTree::create(const KeyPath& key) {
  const auto node = insert_path(key, true);
  if (!node) return std::unexpected(node.error());
  if (!grants((*node)->permissions, RegistryAccess::write)) {
    return std::unexpected(windows_errors::access_denied);
  }
  return {};
}

std::expected<KeyNode*, WindowsError> RegistryTree::insert_path(const KeyPath& key, bool by_the_rules) {
  auto& keys = hives_[std::to_underlying(key.hive)];
  KeyNode* parent = &keys.at("");
  for (std::size_t depth = 1; depth <= key.names.size(); ++depth) {
    auto [found, inserted] = keys.try_emplace(folded_path(key.names, depth));
    if (inserted) {
      // Adding a subkey needs write access to its parent.
      if (by_the_rules && !grants(parent->permissions, RegistryAccess::write)) {
        keys.erase(found);
        return std::unexpected(windows_errors::access_denied);
      }
      const std::string& name = key.names[depth - 1];
      found->second.path = parent->path.empty() ? name : parent->path + '\\' + name;
    }
    parent = &found->second;
  }
  return parent;
}

std::expected<void, WindowsError> RegistryTree::delete_tree(const KeyPath& key) {
  if (key.names.empty()) return std::unexpected(windows_errors::access_denied);
  auto& keys = hives_[std::to_underlying(key.hive)];
  const std::string folded = folded_path(key);
  const auto self = keys.find(folded);
  if (self == keys.end()) return std::unexpected(windows_errors::file_not_found);
  // Descendants are contiguous from the prefix on, though not necessarily
  // right after the key itself ("A B" sorts between "A" and "A\\x").
  const std::string prefix = descendant_prefix(folded);
  const auto first = keys.lower_bound(prefix);
  auto last = first;
  while (last != keys.end() && last->first.starts_with(prefix)) ++last;
  // All or nothing: a protected key anywhere below keeps the whole tree.
  const auto writable = [](const auto& entry) { return grants(entry.second.permissions, RegistryAccess::write); };
  if (!writable(*self) || !std::all_of(first, last, writable)) {
    return std::unexpected(windows_errors::access_denied);
  }
  keys.erase(first, last);
  keys.erase(self);
  return {};
}

std::expected<std::vector<std::string>, WindowsError> RegistryTree::subkeys(const KeyPath& key) const {
  const auto node = find_readable(key);
  if (!node) return std::unexpected(node.error());
  const auto& keys = hives_[std::to_underlying(key.hive)];
  const std::string prefix = descendant_prefix(folded_path(key));
  std::vector<std::string> names;
  for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.starts_with(prefix); ++it) {
    const bool child = it->first.size() > prefix.size() && it->first.find('\\', prefix.size()) == std::string::npos;
    if (child) {
      names.emplace_back(last_name(it->second.path));
    }
  }
  return names;
}

std::expected<std::vector<RegistryValueEntry>, WindowsError> RegistryTree::values(const KeyPath& key) const {
  const auto node = find_readable(key);
  if (!node) return std::unexpected(node.error());
  return (*node)->values;
}

std::expected<RegistryValue, WindowsError> RegistryTree::read(const KeyPath& key, std::string_view name) const {
  const auto node = find_readable(key);
  if (!node) return std::unexpected(node.error());
  const auto found = find_value((*node)->values, name);
  if (found == (*node)->values.end()) return std::unexpected(windows_errors::file_not_found);
  return found->value;
}

std::expected<void, WindowsError> RegistryTree::write(const KeyPath& key, std::string_view name,
                                                      const RegistryValue& value) {
  if (!core::is_valid_utf8(name)) return std::unexpected(windows_errors::invalid_parameter);
  const auto node = find_writable(key);
  if (!node) return std::unexpected(node.error());
  auto& values = (*node)->values;
  if (const auto found = find_value(values, name); found != values.end()) {
    found->value = value;
  } else {
    values.push_back({std::string(name), value});
  }
  return {};
}

std::expected<void, WindowsError> RegistryTree::erase(const KeyPath& key, std::string_view name) {
  const auto node = find_writable(key);
  if (!node) return std::unexpected(node.error());
  auto& values = (*node)->values;
  const auto found = find_value(values, name);
  if (found == values.end()) return std::unexpected(windows_errors::file_not_found);
  values.erase(found);
  return {};
}

bool RegistryTree::load_changes(const LoadedKeys& changes) {
  std::set<std::pair<RegistryHive, std::string>> going;
  for (const auto& [key, node] : changes) {
    if (!node) going.emplace(key.hive, folded_path(key));
  }
  for (const auto& [hive, folded] : going) {
    const auto& keys = hives_[std::to_underlying(hive)];
    const auto prefix = descendant_prefix(folded);
    for (auto below = keys.lower_bound(prefix); below != keys.end() && below->first.starts_with(prefix); ++below) {
      if (!going.contains({hive, below->first})) return false;
    }
  }
  // Deepest first, so that a parent is looked at once its subkeys went.
  for (const auto& [hive, folded] : std::views::reverse(going)) {
    auto& keys = hives_[std::to_underlying(hive)];
    if (folded.empty()) {
      keys.at("") = KeyNode{};
      continue;
    }
    keys.erase(folded);
    for (auto parent = parent_path(folded); !parent.empty(); parent = parent_path(parent)) {
      const auto found = keys.find(parent);
      const auto prefix = descendant_prefix(parent);
      const auto below = keys.lower_bound(prefix);
      const bool holds_nothing =
          found != keys.end() && found->second.values.empty() && found->second.permissions == KeyPermissions::full;
      if (!holds_nothing || (below != keys.end() && below->first.starts_with(prefix))) break;
      keys.erase(found);
    }
  }
  // Parents first, so that a parent made again takes its name as a load does.
  std::vector<const std::pair<KeyPath, std::optional<KeyNode>>*> staying;
  for (const auto& change : changes) {
    if (change.second) staying.push_back(&change);
  }
  std::ranges::sort(staying, {},
                    [](const auto* stays) { return std::pair(stays->first.hive, folded_path(stays->first)); });
  for (const auto* stays : staying) {
    KeyNode* node = *insert_path(stays->first, false);
    node->values = stays->second->values;
    node->permissions = stays->second->permissions;
  }
  return true;
}

std::expected<void, WindowsError> RegistryTree::set_permissions(const KeyPath& key, KeyPermissions permissions) {
  KeyNode* node = find(key);
  if (!node) return std::unexpected(windows_errors::file_not_found);
  node->permissions = permissions;
  return {};
}

}  // namespace tarvelix::platform::standin
