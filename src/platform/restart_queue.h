#pragma once
// Deletion at the next restart (MoveFileExW with no target and
// MOVEFILE_DELAY_UNTIL_REBOOT): Windows keeps the request in the Session
// Manager's PendingFileRenameOperations and deletes the file while it starts.

#include <expected>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

class RestartQueue {
 public:
  virtual ~RestartQueue() = default;

  // Queues the deletion of the file or empty folder at `path` (a full path;
  // it need not exist now).
  virtual std::expected<void, WindowsError> delete_at_restart(std::string_view path) = 0;
};

}  // namespace tarvelix::platform
