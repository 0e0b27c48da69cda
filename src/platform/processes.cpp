#include "platform/processes.h"

#include <algorithm>

namespace tarvelix::platform {

std::expected<std::optional<ProcessEntry>, WindowsError> Processes::find(std::uint32_t pid) const {
  auto processes = snapshot();
  if (!processes) return std::unexpected(processes.error());
  const auto found = std::ranges::find(*processes, pid, &ProcessEntry::pid);
  if (found == processes->end()) return std::nullopt;
  return *found;
}

std::expected<void, WindowsError> Processes::terminate(const ProcessEntry& entry) {
  auto process = open(entry);
  if (!process) return std::unexpected(process.error());
  return (*process)->terminate();
}

}  // namespace tarvelix::platform
