#pragma once
// The stand-in registry: an in-memory model of a Windows machine's registry
// with Windows' rules and error codes. Tests build an empty one and seed it;
// the running host binds one to its machine file, which then receives every
// change. Safe to use from several threads.

#include <expected>
#include <memory>
#include <string>

#include "core/json.h"
#include "platform/registry.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/machine_section.h"
#include "platform/standin/registry_json.h"
#include "platform/standin/registry_tree.h"

namespace tarvelix::platform::standin {

class RegistryStandin final : public Registry {
 public:
  // Empty hives, kept in memory only.
  RegistryStandin() = default;

  // Loads the "registry" section of `file` (none: empty hives). A change that
  // cannot be written to the file is undone and fails with
  // registry_io_failed, or sharing_violation when another program keeps
  // the file, with the file's failure as the error's detail.
  static std::expected<std::shared_ptr<RegistryStandin>, std::string> open(std::shared_ptr<MachineFile> file);

  // Seeds a refusal: read_only keys give access_denied to writes, keys with
  // no permissions to every use.
  std::expected<void, WindowsError> set_key_permissions(const RegistryKey& key, KeyPermissions permissions);

  // The machine file's form of the content.
  core::Json to_json() const;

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
  RegistryStandin(RegistryTree tree, std::shared_ptr<MachineFile> file);

  template <class Query>
  auto query(const RegistryKey& key, Query&& run) const;
  template <class Change>
  std::expected<void, WindowsError> change(const RegistryKey& key, Change&& run);

  MachineSection<RegistryTree, RegistrySectionText> section_;
};

}  // namespace tarvelix::platform::standin
