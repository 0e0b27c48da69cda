#include "native_system/service_deletion_mark.h"

#include "platform/service_manager.h"

namespace tarvelix::native_system {

std::expected<ServiceDeletionMark, DeletionMarkFailure> read_service_deletion_mark(const platform::Registry& registry,
                                                                                   std::string_view name) {
  const platform::RegistryKey key{platform::RegistryHive::local_machine, platform::service_registry_path(name)};
  if (auto opened = registry.open_key(key, platform::RegistryAccess::read); !opened) {
    if (platform::is_not_found_error(opened.error())) return ServiceDeletionMark{};
    return std::unexpected(DeletionMarkFailure{DeletionMarkStep::open_service_key, opened.error()});
  }
  const auto flag = registry.read_value(key, "DeleteFlag");
  if (!flag) {
    if (platform::is_not_found_error(flag.error()))
      return ServiceDeletionMark{.installed = true, .delete_flag = std::nullopt};
    return std::unexpected(DeletionMarkFailure{DeletionMarkStep::read_delete_flag, flag.error()});
  }
  if (flag->type != platform::RegistryType::dword || flag->data.size() != 4) {
    return std::unexpected(
        DeletionMarkFailure{DeletionMarkStep::read_delete_flag, platform::windows_errors::invalid_data});
  }
  const auto& bytes = flag->data;
  return ServiceDeletionMark{.installed = true,
                             .delete_flag = static_cast<std::uint32_t>(bytes[0]) | (std::uint32_t{bytes[1]} << 8) |
                                            (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24)};
}

}  // namespace tarvelix::native_system
