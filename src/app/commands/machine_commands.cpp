// Machine status, the market-order notification, device information, path
// checks, locale formats and 7z archives.

#include "app/command_declaration.h"
#include "machine/compress_archive.h"
#include "machine/computer_status.h"
#include "machine/datetime_format.h"
#include "machine/device_info.h"
#include "machine/extract_archive.h"
#include "machine/market_notification.h"
#include "machine/path_existence.h"
#include "platform/platform.h"

namespace tarvelix::app {

// The order of the entries carries no weight, since table_of sorts them. Every entry is async, so
// each placement has to yield a lane, or table_of panics while the table is built.
std::vector<Command> machine_commands() {
  using namespace arg;
  using platform::Platform;
  const auto src = required<text>("src");
  const auto dest = required<text>("dest");
  // An empty tag, not a pointer: take looks the platform up anew for each call and holds it while
  // the handler uses the file system. That is why one value can serve several commands.
  const auto files = facility<&Platform::file_system>();
  const auto wmi = facility<&Platform::wmi>();
  // The overload with the process's verdict cache and VMAware's detection.
  const auto computer_status = [](const platform::Power& power, telemetry::Telemetry& telemetry,
                                  core::TaskRuntime& runtime) {
    // An overloaded name cannot be deduced as a handler by itself; the lambda's three parameters
    // settle which overload runs.
    return machine::get_computer_status(power, telemetry, runtime);
  };
  // kQuery belongs only on handlers that read: a query leaves no start record and its unchanged
  // results are filtered, which would hide the work of compress or extract. The entries made with
  // command rather than operation are for work without operation records.
  return {
      operation("compress", Kind::async, on_lane(core::Lane::archive), params(src, dest, files), machine::compress),
      operation("extract", Kind::async, on_lane(core::Lane::archive), params(src, dest, files), machine::extract),
      command("get_computer_status", Kind::async, in_lane(core::Lane::general),
              params(facility<&Platform::power>(), host_telemetry(), host_runtime()), computer_status),
      operation("get_system_datetime_format", Kind::async, in_lane(core::Lane::general),
                params(required<boolean>("isTime"), facility<&Platform::locale>()),
                machine::get_system_datetime_format),
      operation("native_path_exists_many", Kind::async, on_lane, params(required<text_list>("paths"), files),
                machine::check_paths, kQuery),
      command("notify_market_order", Kind::async, in_lane(core::Lane::general),
              params(required<text>("body"), application(), state<machine::MarketNotifications>("notifications")),
              machine::notify_market_order),
      operation("query_device_info_by_id", Kind::async, on_named_thread,
                params(required<borrowed_text>("deviceId"), wmi), machine::find_pnp_entities_by_device_id, kQuery),
      operation("query_device_info_by_name", Kind::async, on_named_thread,
                params(required<borrowed_text>("deviceName"), wmi), machine::find_pnp_entities_by_name, kQuery),
  };
}

}  // namespace tarvelix::app
