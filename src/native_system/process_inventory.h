#pragma once
// The machine's processes as the page sees them: one fresh snapshot per
// question, the ASCII-case-blind image-name comparison, and the check for a
// visible top-level window of a given class.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "native_system/command_output.h"
#include "platform/processes.h"
#include "platform/top_level_windows.h"

namespace tarvelix::native_system {

struct ProcessInfo {
  std::string imageName;
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// Keys in field order.
void to_json(core::Json& json, const ProcessInfo& info);

ProcessInfo process_info(const platform::ProcessEntry& entry);

// Every process in snapshot order; a failed snapshot is the output
// "failed to enumerate processes: <windows error text>".
std::expected<std::vector<platform::ProcessEntry>, NativeCommandOutput> list_processes(
    const platform::Processes& processes);

// Equal length and equal bytes once 'A'-'Z' are lowered; nothing else folds.
bool image_name_matches(std::string_view image_name, std::string_view wanted);

std::vector<platform::ProcessEntry> filter_processes_by_image_name(std::vector<platform::ProcessEntry> processes,
                                                                   std::string_view wanted);

// None also when the snapshot failed.
std::optional<ProcessInfo> find_process_by_pid(const platform::Processes& processes, std::uint32_t pid);

// True when a visible top-level window of `pid` has exactly this class name;
// "Invalid window query" for pid 0 or a class name of 0 or over 255 bytes,
// before anything is listed.
std::expected<bool, std::string> process_has_visible_window(const platform::TopLevelWindows& windows, std::uint32_t pid,
                                                            std::string_view class_name);

// The answers of the process queries: the process or null, and the matching
// processes (none when the snapshot failed).
core::Json found_process_by_pid(const platform::Processes& processes, std::uint32_t pid);
core::Json listed_processes_by_image_name(const platform::Processes& processes, const std::string& image_name);

}  // namespace tarvelix::native_system
