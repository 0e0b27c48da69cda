#include "platform/standin/registry_restart_queue.h"

#include "platform/windows/utf16.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

void append_string(RegistryData& data, std::string_view text) {
  for (const char16_t unit : utf8_to_utf16(text)) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
}

bool ends_with_nul_unit(const RegistryData& data, std::size_t units_from_end) {
  const std::size_t bytes = 2 * units_from_end;
  return data.size() >= bytes && data[data.size() - bytes] == 0 && data[data.size() - bytes + 1] == 0;
}

}  // namespace

std::expected<void, WindowsError> RegistryRestartQueue::delete_at_restart(std::string_view path) {
  const auto full = parse_windows_path(path);
  if (!full) return std::unexpected(full.error());
  const RegistryKey key{.hive = RegistryHive::local_machine, .path = std::string(session_manager_key)};

  std::lock_guard lock(mutex_);
  if (auto created = registry_->create_key(key); !created) return created;
  RegistryData data;
  if (auto existing = registry_->read_value(key, pending_file_renames_value)) {
    data = std::move(existing->data);
  } else if (existing.error() != windows_errors::file_not_found) {
    return std::unexpected(existing.error());
  }
  if (data.size() == 2 && ends_with_nul_unit(data, 1)) data.clear();  // the empty list
  // The list's closing NUL goes; the new pair and a new closing NUL follow.
  if (data.size() % 2 == 0 && ends_with_nul_unit(data, 1) && ends_with_nul_unit(data, 2)) data.resize(data.size() - 2);
  append_string(data, "\\??\\" + full->text());
  append_string(data, "");
  data.push_back(0);
  data.push_back(0);
  return registry_->write_value(key, pending_file_renames_value,
                                RegistryValue{.type = RegistryType::multi_sz, .data = std::move(data)});
}

}  // namespace tarvelix::platform::standin
