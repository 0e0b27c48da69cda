// Machine status, the market-order notification, device information, path
// checks, locale formats and 7z archives.

#include "app/command_declaration.h"
#include "machine/datetime_format.h"
#include "machine/device_info.h"
#include "machine/path_existence.h"

namespace tarvelix::app {

std::vector<Command> machine_commands() {
  using namespace arg;
  const auto src = required<text>("src");
  const auto dest = required<text>("dest");
  const auto host_platform = state<platform::Platform>("platform");
  return {
      operation("compress", Kind::Async, params(src, dest), not_available),
      operation("extract", Kind::Async, params(src, dest), not_available),
      command("get_computer_status", Kind::Async, params(), not_available),
      operation("get_system_datetime_format", Kind::Async, params(required<boolean>("isTime"), host_platform),
                machine::get_system_datetime_format),
      operation("native_path_exists_many", Kind::Async, params(required<text_list>("paths"), host_platform),
                machine::native_path_exists_many, kQuery),
      command("notify_market_order", Kind::Async, params(required<text>("body")), not_available),
      operation("query_device_info_by_id", Kind::Async, params(required<borrowed_text>("deviceId"), host_platform),
                machine::query_device_info_by_id, kQuery),
      operation("query_device_info_by_name", Kind::Async,
                params(required<borrowed_text>("deviceName"), host_platform), machine::query_device_info_by_name,
                kQuery),
  };
}

}  // namespace tarvelix::app
