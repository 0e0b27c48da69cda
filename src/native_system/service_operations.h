#pragma once
// The operations of the service commands, each one attempt that answers a
// NativeCommandOutput (the start through its callback, once it has waited):
// Windows failures are reported inside it, never as errors. Names go to the
// service manager as the caller gave them and are echoed so.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_system/command_output.h"
#include "platform/clock.h"
#include "platform/service_manager.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

// State and process id in the status text.
NativeCommandOutput query_service(platform::ServiceManager& manager, std::string_view name);
// One member per distinct name; a name given twice is read twice, the later
// answer kept. No call at all for an empty list.
std::map<std::string, NativeCommandOutput> query_services(platform::ServiceManager& manager,
                                                          const std::vector<std::string>& names);
// The stored configuration in the configuration text.
NativeCommandOutput query_service_config(platform::ServiceManager& manager, std::string_view name);

using ReadLater = std::function<void(std::function<void()> read)>;
using StartAnswer = std::function<void(NativeCommandOutput)>;
// Starts the service and waits, on `clock`, until it runs (code 0 and the
// status text), leaves the start for another state, makes no progress for
// the stall limit or is still starting after ten minutes (code 128). An
// already running service counts as started. Writes the ready record once
// it sees the service running. The stall limit and the ten minutes count
// from `called_at`, the call's time on `clock`, queue time included.
// No thread is held between the status reads: each sleep is a call at its
// time on `clock`, which hands the next read to `read_later` (from the
// clock's thread, so it passes the read on and returns). `answer` is called
// once, here or from a read.
void start_service_later(std::shared_ptr<platform::ServiceManager> manager, std::shared_ptr<platform::Clock> clock,
                         telemetry::Telemetry& telemetry, std::string name, platform::SteadyTime called_at,
                         ReadLater read_later, StartAnswer answer);

// Sends the stop request and answers the status read right after it,
// without waiting.
NativeCommandOutput stop_service(platform::ServiceManager& manager, std::string_view name);
// A service in its own process, started automatically, normal error
// control, run as the local system; not started. The texts are handed over
// exactly as given (a quoted binary path stays the caller's business).
NativeCommandOutput create_service(platform::ServiceManager& manager, std::string_view name, std::string_view bin_path,
                                   std::string_view display_name);
// Deletes without stopping: a running service is only marked and goes once
// it stops.
NativeCommandOutput delete_service(platform::ServiceManager& manager, std::string_view name);

}  // namespace tarvelix::native_system
