#pragma once
// Ending whole process trees: a walk from each root over the snapshot's
// parent links, then termination from the last process found to the first,
// so descendants end before the process they descend from.
//
// A process counts as a child only when it did not start before its
// recorded parent: an id reused by a later process never adopts the orphans
// of the process that had it. Each process is ended through its snapshot
// entry, so one that has exited and whose id was given to another process
// is never reached.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_system/command_output.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

// Pre-order from `root` (children of the last snapshot position first);
// empty when the list has no such id.
std::vector<std::uint32_t> collect_process_tree(std::span<const platform::ProcessEntry> processes, std::uint32_t root);

// "SUCCESS: terminated N processes.\r\n", 128 when there is nothing to end,
// else the first failure's code with its text. A set holding process 1 is
// refused whole as access denied (5), before anything ends; the host's own
// process, when in the set, ends after all the others.
NativeCommandOutput terminate_process_trees(platform::Processes& processes,
                                            std::span<const platform::ProcessEntry> listed,
                                            std::span<const std::uint32_t> roots);

// 1168 "process <pid> not found" when the snapshot has no such id.
NativeCommandOutput kill_process_tree_by_pid(platform::Processes& processes, std::uint32_t pid);
NativeCommandOutput kill_processes_by_image_name(platform::Processes& processes, std::string_view image_name);

// The commands' work, each writing its timing record.
NativeCommandOutput timed_kill_process_tree_by_pid(platform::Processes& processes, platform::Clock& clock,
                                                   telemetry::Telemetry& telemetry, std::uint32_t pid);
NativeCommandOutput timed_kill_processes_by_image_name(platform::Processes& processes, platform::Clock& clock,
                                                       telemetry::Telemetry& telemetry, const std::string& image_name);

}  // namespace tarvelix::native_system
