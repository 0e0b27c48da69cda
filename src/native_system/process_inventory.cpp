#include "native_system/process_inventory.h"

#include <algorithm>
#include <utility>

#include "core/record_json.h"
#include "native_system/windows_failure.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::native_system {
namespace {

constexpr std::size_t max_class_name_bytes = 255;
// GetClassNameW's buffer of 256 units keeps 255 and the NUL.
constexpr std::size_t class_name_units = 255;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

constexpr auto process_info_fields =
    core::fields(core::field("imageName", &ProcessInfo::imageName), core::field("pid", &ProcessInfo::pid),
                 core::field("parentPid", &ProcessInfo::parentPid));

void to_json(core::Json& json, const ProcessInfo& info) { json = core::record_json(info, process_info_fields); }

ProcessInfo process_info(const platform::ProcessEntry& entry) {
  return {.imageName = entry.image_name, .pid = entry.pid, .parentPid = entry.parent_pid};
}

std::expected<std::vector<platform::ProcessEntry>, NativeCommandOutput> list_processes(
    const platform::Processes& processes) {
  auto snapshot = processes.snapshot();
  if (!snapshot) {
    return std::unexpected(
        windows_failure_output("failed to enumerate processes", platform::ComError::from_win32(snapshot.error())));
  }
  return *std::move(snapshot);
}

bool image_name_matches(std::string_view image_name, std::string_view wanted) {
  return std::ranges::equal(image_name, wanted, {}, ascii_lower, ascii_lower);
}

std::vector<platform::ProcessEntry> filter_processes_by_image_name(std::vector<platform::ProcessEntry> processes,
                                                                   std::string_view wanted) {
  std::erase_if(processes, [&](const auto& entry) { return !image_name_matches(entry.image_name, wanted); });
  return processes;
}

std::optional<ProcessInfo> find_process_by_pid(const platform::Processes& processes, std::uint32_t pid) {
  const auto listed = list_processes(processes);
  if (!listed) return std::nullopt;
  const auto found = std::ranges::find(*listed, pid, &platform::ProcessEntry::pid);
  if (found == listed->end()) return std::nullopt;
  return process_info(*found);
}

std::expected<bool, std::string> process_has_visible_window(const platform::TopLevelWindows& windows, std::uint32_t pid,
                                                            std::string_view class_name) {
  if (pid == 0 || class_name.empty() || class_name.size() > max_class_name_bytes) {
    return std::unexpected(std::string("Invalid window query"));
  }
  const auto listed = windows.list();
  if (!listed) return std::unexpected(platform::win32_hresult_text(listed.error().code));
  bool found = false;
  // Every window is looked at, also after a match, as the enumeration does.
  for (const auto& window : *listed) {
    if (window.pid != pid || !window.visible || window.class_name.empty()) continue;
    const auto units = std::u16string_view(window.class_name).substr(0, class_name_units);
    if (platform::wide_buffer_to_string(units) == class_name) found = true;
  }
  return found;
}

core::Json found_process_by_pid(const platform::Processes& processes, std::uint32_t pid) {
  const auto found = find_process_by_pid(processes, pid);
  return found ? core::Json(*found) : core::Json(nullptr);
}

core::Json listed_processes_by_image_name(const platform::Processes& processes, const std::string& image_name) {
  auto answer = core::Json::array();
  auto listed = list_processes(processes);
  if (!listed) return answer;
  for (const auto& entry : filter_processes_by_image_name(*std::move(listed), image_name)) {
    answer.push_back(process_info(entry));
  }
  return answer;
}

}  // namespace tarvelix::native_system
