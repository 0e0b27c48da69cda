// Machine status, the market-order notification, device information, path
// checks, locale formats and 7z archives.

#include "app/command_declaration.h"
#include "machine/market_notification.h"

namespace tarvelix::app {

std::vector<Command> machine_commands() {
  using namespace arg;
  const auto src = required<text>("src");
  const auto dest = required<text>("dest");
  return {
      operation("compress", Kind::Async, params(src, dest), not_available),
      operation("extract", Kind::Async, params(src, dest), not_available),
      command("get_computer_status", Kind::Async, params(), not_available),
      operation("get_system_datetime_format", Kind::Async, params(required<boolean>("isTime")), not_available),
      operation("native_path_exists_many", Kind::Async, params(required<text_list>("paths")), not_available, kQuery),
      command("notify_market_order", Kind::Async,
              params(required<text>("body"), application(), state<machine::MarketNotifications>("notifications")),
              machine::notify_market_order),
      operation("query_device_info_by_id", Kind::Async, params(required<borrowed_text>("deviceId")), not_available,
                kQuery),
      operation("query_device_info_by_name", Kind::Async, params(required<borrowed_text>("deviceName")),
                not_available, kQuery),
  };
}

}  // namespace tarvelix::app
