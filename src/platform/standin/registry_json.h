#pragma once
// The stand-in registry's form in the machine file, kept readable:
//   { "HKEY_LOCAL_MACHINE": {
//       "SOFTWARE\\Microsoft\\Cryptography": {
//         "values": { "MachineGuid": { "type": "REG_SZ", "data": "..." } } },
//       "SOFTWARE\\Locked": { "permissions": "read_only" } },
//     "HKEY_CURRENT_USER": {} }
// Keys appear by their full path; parents that hold nothing but subkeys are
// left out. Values show their data as text, a list of texts or a number when
// the bytes are exactly that type's usual form, otherwise as "hex", so every
// value survives a save and a load byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/standin/machine_section.h"
#include "platform/standin/registry_tree.h"

namespace tarvelix::platform::standin {

core::Json registry_to_json(const RegistryTree& tree);
// A key's member of its hive's map, or nothing for a key left out (it holds
// nothing but subkeys).
std::optional<core::Json> registry_key_to_json(const RegistryTree::Keys& keys, const std::string& folded,
                                               const KeyNode& node);

// The section's text kept as the text of each key, so that a change of one
// key writes that key and its parents again, not the whole registry, and
// another process's change is read by the keys whose text it changed (the
// text of a machine section, machine_section.h).
class RegistrySectionText {
 public:
  using Scope = KeyPath;

  explicit RegistrySectionText(core::Json (*)(const RegistryTree&)) {}

  static std::optional<KeyNode> part(const RegistryTree& tree, const KeyPath& key) {
    const KeyNode* node = tree.node(key);
    return node == nullptr ? std::nullopt : std::optional(*node);
  }
  void reset(const RegistryTree& tree);
  void update(const RegistryTree& tree, const KeyPath& key);
  void text(const RegistryTree& tree, std::string& out) const;

  std::optional<SectionRead> read(RegistryTree& tree, std::string_view text, std::string_view kept);
  // The section's text `kept` edited so (machine_file_edits.h), read by the
  // keys the edit touches: whether the tree caught up with it (not when the
  // edit is not one of whole keys of one hive, or only a load reads it).
  bool read_edit(RegistryTree& tree, std::string_view kept, const TextEdit& edit);

 private:
  using HiveStarts = std::array<std::size_t, registry_hives.size()>;

  using Members = std::map<std::string, std::string>;  // by folded path; keys left out have none

  // What a read found: the keys whose text differs, as read (none: no
  // longer listed), or that only a load gives the tree.
  struct Changes {
    RegistryTree::LoadedKeys keys;
    bool load_whole = false;
  };
  // Reads the keys of one hive into `changes`.
  std::optional<std::size_t> read_hive(RegistryHive hive, std::string_view text, Changes& changes) const;
  // Reads into `changes` the keys that `text` changed against `kept`, the
  // section's text as last written or read, with the hives where
  // hive_starts_ says.
  std::optional<std::size_t> read_changed_keys(std::string_view text, std::string_view kept, Changes& changes) const;
  // The same for changes found of `text` (in its coordinates) against
  // `kept`; false when one does not read or lies outside the hives.
  bool read_key_changes(std::string_view text, std::string_view kept, std::span<const ChangedMembers> found,
                        Changes& changes) const;
  // Whether the tree caught up with what a read found (or a load is needed).
  bool load_changes(RegistryTree& tree, const Changes& changes);
  // A changed key of `hive`, read as a load reads it, into `changes`; its
  // folded path, or nothing when it does not read.
  static std::optional<std::string> read_key(RegistryHive hive, ReadMember& member, Changes& changes);
  // A key of `hive` no longer listed.
  static void drop_key(RegistryHive hive, const std::string& folded, Changes& changes);
  // Where each hive's value starts in `kept`, a section's text as written
  // (its hives in order), found by their leads.
  static std::optional<HiveStarts> hive_starts_in(std::string_view kept);
  // Whether each hive's value starts where hive_starts_ says in `kept`,
  // found there first when not known (as after a load).
  bool hives_placed_in(std::string_view kept) const;

  static void refresh(const RegistryTree::Keys& keys, Members& members, const std::string& folded);

  std::array<Members, registry_hives.size()> members_;
  // Where each hive's value starts in the section's text as last written or
  // read (none: not known).
  mutable std::optional<HiveStarts> hive_starts_;
};

// The error names the key and value at fault.
std::expected<RegistryTree, std::string> registry_from_json(const core::Json& section);

// One value in that form: {"type": "REG_SZ", "data": "..."} or {"type": ..., "hex": "..."}.
core::Json registry_value_to_json(const RegistryValue& value);
std::expected<RegistryValue, std::string> registry_value_from_json(const core::Json& json);

}  // namespace tarvelix::platform::standin
