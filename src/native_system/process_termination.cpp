#include "native_system/process_termination.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ranges>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "native_system/process_inventory.h"
#include "native_system/windows_failure.h"
#include "telemetry/records.h"

namespace tarvelix::native_system {
namespace {

using platform::ProcessEntry;

constexpr auto exit_wait = std::chrono::milliseconds(1000);
// On Linux every orphan is handed to process 1: its tree is every process,
// and as root ending it ends the machine. Windows has no process 1.
constexpr std::uint32_t orphan_reaper = 1;

// The first entry of each id, as the walk and the termination see it.
std::unordered_map<std::uint32_t, const ProcessEntry*> entries_by_pid(std::span<const ProcessEntry> processes) {
  std::unordered_map<std::uint32_t, const ProcessEntry*> entries;
  for (const auto& entry : processes) entries.try_emplace(entry.pid, &entry);
  return entries;
}

// Ends one process; the failure's output, or none.
std::optional<NativeCommandOutput> terminate_one(platform::Processes& processes, const ProcessEntry& entry) {
  const auto id = std::to_string(entry.pid);
  auto handle = processes.open(entry);
  if (!handle) {
    return windows_failure_output("failed to open process " + id, platform::ComError::from_win32(handle.error()));
  }
  if (auto ended = (*handle)->terminate(); !ended) {
    return windows_failure_output("failed to terminate process " + id, platform::ComError::from_win32(ended.error()));
  }
  // Whether it exited in time is not reported: a slow exit finishes on its own.
  (void)(*handle)->wait_for_exit(exit_wait);
  return std::nullopt;
}

std::int64_t elapsed_ms(platform::SteadyTime begun, const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - begun).count();
}

void write_kill_record(telemetry::Telemetry& telemetry, std::string_view event_words, const std::string& message) {
  telemetry::emit_log_record(telemetry, "info", "app::native_system",
                             "native.native_system.native.system." + std::string(event_words),
                             "[NATIVE_SYSTEM] " + message, logstore::RecordJson::object());
}

}  // namespace

std::vector<std::uint32_t> collect_process_tree(std::span<const ProcessEntry> processes, std::uint32_t root) {
  const auto entries = entries_by_pid(processes);
  if (!entries.contains(root)) return {};
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& entry : processes) {
    const auto parent = entries.find(entry.parent_pid);
    if (parent != entries.end() && parent->second->start_time <= entry.start_time) {
      children[entry.parent_pid].push_back(entry.pid);
    }
  }
  std::vector<std::uint32_t> order;
  std::unordered_set<std::uint32_t> visited;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const auto id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    order.push_back(id);
    if (const auto found = children.find(id); found != children.end()) {
      stack.insert(stack.end(), found->second.begin(), found->second.end());
    }
  }
  return order;
}

NativeCommandOutput terminate_process_trees(platform::Processes& processes, std::span<const ProcessEntry> listed,
                                            std::span<const std::uint32_t> roots) {
  std::vector<std::uint32_t> doomed;
  std::unordered_set<std::uint32_t> taken;
  for (const auto root : roots) {
    for (const auto id : collect_process_tree(listed, root)) {
      if (taken.insert(id).second) doomed.push_back(id);
    }
  }
  if (doomed.empty()) {
    return NativeCommandOutput::failure(platform::windows_errors::wait_no_children, "no matching process is running");
  }
  if (taken.contains(orphan_reaper)) {
    return windows_failure_output("failed to open process " + std::to_string(orphan_reaper),
                                  platform::ComError::from_win32(platform::windows_errors::access_denied));
  }
  // The host ends last, after every other process it was asked to end:
  // earlier, it would leave the rest undone. The loop below runs backwards.
  if (const auto host = processes.own_pid(); host && taken.contains(*host)) {
    std::erase(doomed, *host);
    doomed.insert(doomed.begin(), *host);
  }
  const auto entries = entries_by_pid(listed);
  unsigned terminated = 0;
  std::optional<NativeCommandOutput> first_failure;
  for (const auto id : doomed | std::views::reverse) {
    auto failure = terminate_one(processes, *entries.at(id));
    if (!failure) {
      ++terminated;
    } else if (!first_failure) {
      first_failure = std::move(failure);
    }
  }
  const auto count = std::to_string(terminated);
  if (!first_failure) return NativeCommandOutput::success("SUCCESS: terminated " + count + " processes.\r\n");
  if (terminated == 0) return *std::move(first_failure);
  return NativeCommandOutput::failure(
      first_failure->code,
      "terminated " + count + " processes, but at least one termination failed: " + first_failure->stderr_text);
}

NativeCommandOutput kill_process_tree_by_pid(platform::Processes& processes, std::uint32_t pid) {
  auto listed = list_processes(processes);
  if (!listed) return std::move(listed.error());
  if (std::ranges::find(*listed, pid, &ProcessEntry::pid) == listed->end()) {
    return NativeCommandOutput::failure(platform::windows_errors::element_not_found,
                                        "process " + std::to_string(pid) + " not found");
  }
  const std::uint32_t roots[] = {pid};
  return terminate_process_trees(processes, *listed, roots);
}

NativeCommandOutput kill_processes_by_image_name(platform::Processes& processes, std::string_view image_name) {
  auto listed = list_processes(processes);
  if (!listed) return std::move(listed.error());
  std::vector<std::uint32_t> roots;
  for (const auto& entry : *listed) {
    if (image_name_matches(entry.image_name, image_name)) roots.push_back(entry.pid);
  }
  return terminate_process_trees(processes, *listed, roots);
}

NativeCommandOutput timed_kill_process_tree_by_pid(platform::Processes& processes, platform::Clock& clock,
                                                   telemetry::Telemetry& telemetry, std::uint32_t pid) {
  const auto begun = clock.steady_now();
  auto answer = kill_process_tree_by_pid(processes, pid);
  write_kill_record(telemetry, "kill.process.tree.pid.code.elapsed.ms",
                    "kill process tree pid=" + std::to_string(pid) + " code=" + std::to_string(answer.code) +
                        " elapsed=" + std::to_string(elapsed_ms(begun, clock)) + "ms");
  return answer;
}

NativeCommandOutput timed_kill_processes_by_image_name(platform::Processes& processes, platform::Clock& clock,
                                                       telemetry::Telemetry& telemetry, const std::string& image_name) {
  const auto begun = clock.steady_now();
  auto answer = kill_processes_by_image_name(processes, image_name);
  write_kill_record(telemetry, "kill.processes.image.code.elapsed.ms",
                    "kill processes image=" + image_name + " code=" + std::to_string(answer.code) +
                        " elapsed=" + std::to_string(elapsed_ms(begun, clock)) + "ms");
  return answer;
}

}  // namespace tarvelix::native_system
