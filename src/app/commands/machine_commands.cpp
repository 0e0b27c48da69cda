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
namespace {

using namespace arg;

auto get_computer_status(std::shared_ptr<platform::Platform> host, telemetry::Telemetry& telemetry) {
  return machine::get_computer_status(*host->power, telemetry);
}

}  // namespace

std::vector<Command> machine_commands() {
  const auto src = required<text>("src");
  const auto dest = required<text>("dest");
  const auto host_platform = state<platform::Platform>("platform");
  return {
      operation("compress", Kind::Async, params(src, dest, host_platform), machine::compress),
      operation("extract", Kind::Async, params(src, dest, host_platform), machine::extract),
      command("get_computer_status", Kind::Async, params(host_platform, host_telemetry()), get_computer_status),
      operation("get_system_datetime_format", Kind::Async, params(required<boolean>("isTime"), host_platform),
                machine::get_system_datetime_format),
      operation("native_path_exists_many", Kind::Async, params(required<text_list>("paths"), host_platform),
                machine::native_path_exists_many, kQuery),
      command("notify_market_order", Kind::Async,
              params(required<text>("body"), application(), state<machine::MarketNotifications>("notifications")),
              machine::notify_market_order),
      operation("query_device_info_by_id", Kind::Async, params(required<borrowed_text>("deviceId"), host_platform),
                machine::query_device_info_by_id, kQuery),
      operation("query_device_info_by_name", Kind::Async,
                params(required<borrowed_text>("deviceName"), host_platform), machine::query_device_info_by_name,
                kQuery),
  };
}

}  // namespace tarvelix::app
