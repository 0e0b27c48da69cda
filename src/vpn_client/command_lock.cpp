/*
 * Writes the warning that CommandLock::hold issues when it finds the lock poisoned; the work runs
 * afterwards regardless, so this record is its sole trace here.
 */
#include "vpn_client/command_lock.h"

#include <string>

#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

void CommandLock::warn_poisoned(std::string_view operation) {
  ov_client_record(telemetry_, "warn", "native.ov_client_cmd.ov.client.command.lock.poisoned.before",
                   "[OV_CLIENT] command lock poisoned before " + std::string(operation) +
                       ": poisoned lock: another task failed inside");
}

}  // namespace tarvelix::vpn_client
