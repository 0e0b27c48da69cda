#include "platform/windows/cim_datetime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tarvelix::platform {

std::string cim_datetime(std::int64_t unix_seconds, std::uint32_t microseconds, std::int32_t utc_offset_minutes) {
  using namespace std::chrono;
  const sys_seconds local{seconds(unix_seconds + std::int64_t{utc_offset_minutes} * 60)};
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss time{local - day};
  char text[64];
  std::snprintf(text, sizeof(text), "%04d%02u%02u%02d%02d%02lld.%06u%c%03d", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), microseconds % 1000000,
                utc_offset_minutes < 0 ? '-' : '+', std::abs(utc_offset_minutes));
  return text;
}

}  // namespace tarvelix::platform
