#include "native_system/pending_file_renames.h"

#include <algorithm>

#include "native_system/windows_path_form.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::native_system {
namespace {

const platform::RegistryKey session_manager_key{platform::RegistryHive::local_machine,
                                                "SYSTEM\\CurrentControlSet\\Control\\Session Manager"};

std::string read_failure(platform::WindowsError error) {
  return "query pending file operations failed: " + platform::os_error_text(error.code);
}

std::vector<std::string> normalized(const std::vector<std::string>& paths) {
  std::vector<std::string> forms;
  forms.reserve(paths.size());
  for (const auto& path : paths) forms.push_back(normalize_windows_path(path));
  return forms;
}

// The queue's text, every unit checked: an unpaired surrogate is refused.
std::expected<std::string, std::string> decode_queue(const platform::RegistryValue& value) {
  if (value.type != platform::RegistryType::multi_sz || value.data.size() % 2 != 0) {
    return std::unexpected(std::string("invalid pending file operations registry value"));
  }
  std::u16string units(value.data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
  }
  auto text = platform::utf16_to_utf8(units);
  if (!text) {
    return std::unexpected(std::string("decode pending file operations failed: invalid utf-16: lone surrogate found"));
  }
  return std::move(*text);
}

}  // namespace

std::optional<std::string> match_pending_rename_entry(std::string_view entry, const std::vector<std::string>& files,
                                                      const std::vector<std::string>& directories) {
  std::string form = normalize_windows_path(entry);
  if (std::ranges::find(files, form) != files.end()) return form;
  for (const auto& directory : directories) {
    if (form == directory ||
        (form.starts_with(directory) && form.size() > directory.size() && form[directory.size()] == '\\')) {
      return form;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> query_pending_file_renames(const platform::Registry& registry,
                                                                                const InstallationStateQuery& query) {
  if (auto opened = registry.open_key(session_manager_key, platform::RegistryAccess::read); !opened) {
    return std::unexpected(read_failure(opened.error()));
  }
  const auto value = registry.read_value(session_manager_key, "PendingFileRenameOperations");
  if (!value) {
    if (platform::is_not_found_error(value.error())) return std::vector<std::string>{};
    return std::unexpected(read_failure(value.error()));
  }
  const auto text = decode_queue(*value);
  if (!text) return std::unexpected(text.error());

  const auto files = normalized(query.files);
  const auto directories = normalized(query.directories);
  std::vector<std::string> kept;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\0'), rest.size());
    if (end > 0) {
      if (auto match = match_pending_rename_entry(rest.substr(0, end), files, directories)) {
        kept.push_back(std::move(*match));
      }
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  std::ranges::sort(kept);
  kept.erase(std::ranges::unique(kept).begin(), kept.end());
  return kept;
}

}  // namespace tarvelix::native_system
