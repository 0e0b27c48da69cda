#include "platform/standin/registry_overlay.h"

#include <utility>

namespace tarvelix::platform::standin {

RegistryOverlay::RegistryOverlay(std::shared_ptr<Registry> base, RegistryKey root,
                                 std::function<RegistryTree()> provide, OverlayWrites writes)
    : base_(std::move(base)),
      root_(resolve_key(root) ? std::optional(*resolve_key(root)) : std::nullopt),
      provide_(std::move(provide)),
      writes_(writes) {}

std::optional<KeyPath> RegistryOverlay::overlaid(const RegistryKey& key) const {
  const auto path = resolve_key(key);
  if (!root_ || !path || path->hive != root_->hive || path->names.size() < root_->names.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_->names.size(); ++i) {
    if (!same_name(path->names[i], root_->names[i])) return std::nullopt;
  }
  return *path;
}

std::expected<void, WindowsError> RegistryOverlay::open_key(const RegistryKey& key, RegistryAccess access) const {
  const auto path = overlaid(key);
  if (!path) return base_->open_key(key, access);
  if (auto opened = provide_().open(*path, RegistryAccess::read); !opened) return opened;
  if (access == RegistryAccess::write && writes_ == OverlayWrites::refused) {
    return std::unexpected(windows_errors::access_denied);
  }
  return {};
}

std::expected<void, WindowsError> RegistryOverlay::create_key(const RegistryKey& key) {
  if (overlaid(key)) return std::unexpected(windows_errors::access_denied);
  return base_->create_key(key);
}

std::expected<void, WindowsError> RegistryOverlay::delete_key_tree(const RegistryKey& key) {
  if (overlaid(key)) return std::unexpected(windows_errors::access_denied);
  return base_->delete_key_tree(key);
}

std::expected<std::vector<std::string>, WindowsError> RegistryOverlay::list_subkeys(const RegistryKey& key) const {
  const auto path = overlaid(key);
  if (!path) return base_->list_subkeys(key);
  return provide_().subkeys(*path);
}

std::expected<std::vector<RegistryValueEntry>, WindowsError> RegistryOverlay::list_values(
    const RegistryKey& key) const {
  const auto path = overlaid(key);
  if (!path) return base_->list_values(key);
  return provide_().values(*path);
}

std::expected<RegistryValue, WindowsError> RegistryOverlay::read_value(const RegistryKey& key,
                                                                       std::string_view name) const {
  const auto path = overlaid(key);
  if (!path) return base_->read_value(key, name);
  return provide_().read(*path, name);
}

std::expected<void, WindowsError> RegistryOverlay::write_value(const RegistryKey& key, std::string_view name,
                                                               const RegistryValue& value) {
  if (overlaid(key)) {
    if (writes_ == OverlayWrites::refused) return std::unexpected(windows_errors::access_denied);
    return open_key(key, RegistryAccess::write);
  }
  return base_->write_value(key, name, value);
}

std::expected<void, WindowsError> RegistryOverlay::delete_value(const RegistryKey& key, std::string_view name) {
  if (overlaid(key)) return std::unexpected(windows_errors::access_denied);
  return base_->delete_value(key, name);
}

}  // namespace tarvelix::platform::standin
