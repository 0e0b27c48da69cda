#pragma once
// The stand-in restart queue: each deletion is appended, as Windows does,
// to HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager
// PendingFileRenameOperations (REG_MULTI_SZ) as the pair "\??\" + full path
// and an empty target, so readers of that value see it. Safe to use from
// several threads of one host.

#include <memory>
#include <mutex>

#include "platform/registry.h"
#include "platform/restart_queue.h"

namespace tarvelix::platform::standin {

inline constexpr std::string_view session_manager_key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::string_view pending_file_renames_value = "PendingFileRenameOperations";

class RegistryRestartQueue final : public RestartQueue {
 public:
  explicit RegistryRestartQueue(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

  // A path Windows cannot take as a full path gives its parse error.
  std::expected<void, WindowsError> delete_at_restart(std::string_view path) override;

 private:
  std::mutex mutex_;  // one read-and-append at a time
  const std::shared_ptr<Registry> registry_;
};

}  // namespace tarvelix::platform::standin
