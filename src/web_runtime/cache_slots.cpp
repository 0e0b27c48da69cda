#include "web_runtime/cache_slots.h"

#include <initializer_list>
#include <system_error>

#include "core/unicode_space.h"
#include "core/utf8.h"
#include "platform/windows/os_error_text.h"

namespace tarvelix::web_runtime {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> cache_root(WebRuntime& runtime) {
  auto root = runtime.cacheRoot.lock();
  if (!root) return std::unexpected(std::string("cache path lock poisoned"));
  if (!**root) return std::unexpected(std::string("cache path is not initialized"));
  return ***root;
}

std::optional<std::string> read_slot_version(const fs::path& slot) {
  auto text = read_whole_file(slot / kVersionFile);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::string(core::trim_unicode(*text));
}

bool is_valid_cache_dir(const fs::path& slot) {
  std::error_code ignored;
  if (!fs::is_regular_file(slot / kStartPage, ignored)) return false;
  const auto version = read_slot_version(slot);
  return version && !version->empty();
}

bool has_valid_active_cache(WebRuntime& runtime) {
  auto root = cache_root(runtime);
  return root && is_valid_cache_dir(*root / kActiveSlot);
}

Outcome remove_path(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(platform::errno_error_text(error));
  }
  if (status.type() == fs::file_type::not_found) return {};
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error) return std::unexpected(platform::errno_error_text(error));
  return {};
}

Outcome rename_path(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return std::unexpected(platform::errno_error_text(error));
  return {};
}

namespace {

bool exists_at(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found && !ignored;
}

Outcome remove_each(std::initializer_list<fs::path> paths) {
  for (const fs::path& path : paths) {
    if (auto removed = remove_path(path); !removed) return removed;
  }
  return {};
}

}  // namespace

Outcome recover_cache_slots(const fs::path& root) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return std::unexpected(platform::errno_error_text(error));
  const fs::path active = root / kActiveSlot, staging = root / kStagingSlot, backup = root / kBackupSlot;
  const fs::path download = root / kDownloadFile;

  if (is_valid_cache_dir(active)) return remove_each({staging, backup, download});
  if (auto removed = remove_path(active); !removed) return removed;
  if (is_valid_cache_dir(staging)) {
    if (auto moved = rename_path(staging, active); !moved) return moved;
    if (auto removed = remove_path(backup); !removed) return removed;
  } else if (is_valid_cache_dir(backup)) {
    if (auto removed = remove_path(staging); !removed) return removed;
    if (auto moved = rename_path(backup, active); !moved) return moved;
  } else if (auto removed = remove_each({staging, backup}); !removed) {
    return removed;
  }
  return remove_path(download);
}

Outcome activate_web_package(const fs::path& root, std::string_view version, const RenamePath& rename) {
  const fs::path active = root / kActiveSlot, staging = root / kStagingSlot, backup = root / kBackupSlot;
  if (auto written = write_whole_file(staging / kVersionFile, core::trim_unicode(version)); !written) {
    return written;
  }
  if (auto removed = remove_path(backup); !removed) return removed;
  if (exists_at(active)) {
    if (auto kept = rename(active, backup); !kept) return kept;
  }
  if (auto switched = rename(staging, active); !switched) {
    // Put the previous package back; the next run's recovery settles
    // whatever this cannot.
    if (exists_at(backup)) (void)rename(backup, active);
    return switched;
  }
  if (auto removed = remove_path(backup); !removed) return removed;
  return remove_path(root / kDownloadFile);
}

}  // namespace tarvelix::web_runtime
