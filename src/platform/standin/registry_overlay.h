#pragma once
// A registry in which one key and everything below it is answered afresh on
// every call by a provider, read-only, while all other keys are the base
// registry's. The running host lays the keys that describe this machine's
// hardware over its stand-in registry this way: they are read from Linux
// each time and never stored in the machine file. The overlaid key's
// ancestors stay the base's.

#include <functional>
#include <memory>

#include "platform/registry.h"
#include "platform/standin/registry_tree.h"

namespace tarvelix::platform::standin {

// What the overlaid keys do with writes.
enum class OverlayWrites {
  // Opening them for writing and every change give access_denied.
  refused,
  // They open for writing and take values set on them without keeping
  // them, for keys whose values the provider derives from the very state
  // that the writer changes next (the TCP/IP interface keys, whose
  // addresses the IPv4 settings then set for real). Creating and deleting
  // keys and values stays refused.
  absorbed,
};

class RegistryOverlay final : public Registry {
 public:
  // `provide` answers a tree holding `root` and its subkeys at their full paths.
  RegistryOverlay(std::shared_ptr<Registry> base, RegistryKey root, std::function<RegistryTree()> provide,
                  OverlayWrites writes = OverlayWrites::refused);

  std::expected<void, WindowsError> open_key(const RegistryKey& key, RegistryAccess access) const override;
  std::expected<void, WindowsError> create_key(const RegistryKey& key) override;
  std::expected<void, WindowsError> delete_key_tree(const RegistryKey& key) override;
  std::expected<std::vector<std::string>, WindowsError> list_subkeys(const RegistryKey& key) const override;
  std::expected<std::vector<RegistryValueEntry>, WindowsError> list_values(const RegistryKey& key) const override;
  std::expected<RegistryValue, WindowsError> read_value(const RegistryKey& key, std::string_view name) const override;
  std::expected<void, WindowsError> write_value(const RegistryKey& key, std::string_view name,
                                                const RegistryValue& value) override;
  std::expected<void, WindowsError> delete_value(const RegistryKey& key, std::string_view name) override;

 private:
  // The resolved path when `key` is the root or below it.
  std::optional<KeyPath> overlaid(const RegistryKey& key) const;

  const std::shared_ptr<Registry> base_;
  const std::optional<KeyPath> root_;
  const std::function<RegistryTree()> provide_;
  const OverlayWrites writes_;
};

}  // namespace tarvelix::platform::standin
