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

class RegistryOverlay final : public Registry {
 public:
  // `provide` answers a tree holding `root` and its subkeys at their full paths.
  RegistryOverlay(std::shared_ptr<Registry> base, RegistryKey root, std::function<RegistryTree()> provide);

  // Opening the overlaid keys for writing and every change to them give access_denied.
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
};

}  // namespace tarvelix::platform::standin
