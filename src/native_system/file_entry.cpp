/*
 * Sorts file system errors into answers and failures, so that a caller gets an error only when the
 * question could not be settled; one function asks about the entry itself, the other about what it
 * leads to.
 */
#include "native_system/file_entry.h"

namespace tarvelix::native_system {

namespace errors = platform::windows_errors;

std::expected<std::optional<platform::FileAttributes>, platform::WindowsError> read_entry_attributes(
    const platform::FileSystem& files, std::string_view path) {
  auto attributes = files.attributes(path);
  if (attributes) return *attributes;
  // Absence is a successful result that holds nullopt, so callers test the expected first and then
  // the optional.
  if (platform::is_not_found_error(attributes.error())) return std::nullopt;
  return std::unexpected(attributes.error());
}

std::expected<bool, platform::WindowsError> path_exists(const platform::FileSystem& files, std::string_view path) {
  const auto target = files.target_status(path);
  if (target) return true;
  if (platform::is_not_found_error(target.error())) return false;
  if (target.error() == errors::sharing_violation || target.error() == errors::cant_access_file) return true;
  return std::unexpected(target.error());
}

}  // namespace tarvelix::native_system
