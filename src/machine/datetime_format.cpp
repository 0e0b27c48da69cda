/*
 * Reads the user's time or short-date pattern from Windows as UTF-16 and returns it as UTF-8, with
 * separate error texts for a failed lookup and a failed conversion.
 */
#include "machine/datetime_format.h"

#include "platform/windows/utf16.h"

namespace tarvelix::machine {

std::expected<std::string, std::string> get_system_datetime_format(const platform::Locale& locale, bool is_time) {
  const auto item = is_time ? platform::LocaleItem::time_format : platform::LocaleItem::short_date;
  const auto units = locale.user_default_info(item);
  if (!units) return std::unexpected("获取时间格式失败: 错误码 " + std::to_string(units.error().code));
  auto text = platform::utf16_to_utf8(*units);
  if (!text) return std::unexpected(std::string("UTF-16 转换失败"));
  return *std::move(text);
}

}  // namespace tarvelix::machine
