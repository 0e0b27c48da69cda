#pragma once
// The stand-in registry's content and rules, without locking or files: keys
// of each hive by folded path, their values and their permissions.

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/standin/registry_path.h"

namespace tarvelix::platform::standin {

// What a key lets callers do, so that tests can seed refusals.
enum class KeyPermissions { full, read_only, none };

struct KeyNode {
  std::string path;  // the names in the case they were created with
  KeyPermissions permissions = KeyPermissions::full;
  std::vector<RegistryValueEntry> values;

  friend bool operator==(const KeyNode&, const KeyNode&) = default;
};

// The key's path in the form the hives' maps are ordered by.
std::string folded_path(const KeyPath& key);
// That of its first `count` names (an ancestor's).
std::string folded_path(const KeyPath& key, std::size_t count);
// The prefix that every descendant's folded path starts with.
std::string descendant_prefix(const std::string& folded);

class RegistryTree {
 public:
  // Folded path -> key; ordered, so a key's descendants follow it.
  using Keys = std::map<std::string, KeyNode>;

  RegistryTree();

  std::expected<void, WindowsError> open(const KeyPath& key, RegistryAccess access) const;
  std::expected<void, WindowsError> create(const KeyPath& key);
  std::expected<void, WindowsError> delete_tree(const KeyPath& key);
  std::expected<std::vector<std::string>, WindowsError> subkeys(const KeyPath& key) const;
  std::expected<std::vector<RegistryValueEntry>, WindowsError> values(const KeyPath& key) const;
  std::expected<RegistryValue, WindowsError> read(const KeyPath& key, std::string_view name) const;
  std::expected<void, WindowsError> write(const KeyPath& key, std::string_view name, const RegistryValue& value);
  std::expected<void, WindowsError> erase(const KeyPath& key, std::string_view name);
  std::expected<void, WindowsError> set_permissions(const KeyPath& key, KeyPermissions permissions);

  // The keys at these paths as a load of the machine file now gives them
  // (none: no longer listed there), without the rules of the calls: keys
  // that no longer hold anything go with their parents that only held them,
  // and parents that a key needs come back. False, with nothing changed,
  // when only a load gives the tree: a key that goes while keys below it
  // stay.
  using LoadedKeys = std::vector<std::pair<KeyPath, std::optional<KeyNode>>>;
  bool load_changes(const LoadedKeys& changes);

  const Keys& keys(RegistryHive hive) const;
  // Null when there is no such key.
  const KeyNode* node(const KeyPath& key) const { return find(key); }

  friend bool operator==(const RegistryTree&, const RegistryTree&) = default;

 private:
  const KeyNode* find(const KeyPath& key) const;
  KeyNode* find(const KeyPath& key);
  std::expected<KeyNode*, WindowsError> find_writable(const KeyPath& key);
  // The key's node, made with the parents it needs (which, by the rules,
  // need write access to their own parent).
  std::expected<KeyNode*, WindowsError> insert_path(const KeyPath& key, bool by_the_rules);
  std::expected<const KeyNode*, WindowsError> find_readable(const KeyPath& key) const;

  std::array<Keys, registry_hives.size()> hives_;
};

}  // namespace tarvelix::platform::standin
