#include "platform/linux/win32_operating_system.h"

#include <charconv>
#include <ctime>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/windows/cim_datetime.h"

namespace tarvelix::platform {
namespace {

constexpr std::string_view last_boot_up_time = "LastBootUpTime";

std::expected<std::int64_t, std::string> read_boot_time(const std::filesystem::path& proc_stat) {
  const auto text = read_text_file(proc_stat);
  if (!text) return std::unexpected(text.error());
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("btime ")) continue;
    std::int64_t seconds = 0;
    const char* last = line.data() + line.size();
    const auto [end, error] = std::from_chars(line.data() + 6, last, seconds);
    if (error == std::errc() && end == last) return seconds;
    break;
  }
  return std::unexpected(proc_stat.string() + " has no readable btime line");
}

// The local time zone's offset from UTC at that moment, in minutes.
std::int32_t utc_offset_minutes(std::int64_t unix_seconds) {
  const std::time_t moment = unix_seconds;
  std::tm local{};
  if (!localtime_r(&moment, &local)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace

WmiClass win32_operating_system_class() { return {"Win32_OperatingSystem", {std::string(last_boot_up_time)}}; }

WmiRowSource linux_operating_system_rows(std::filesystem::path proc_stat) {
  return [proc_stat = std::move(proc_stat)]() -> std::expected<std::vector<WmiRow>, WmiError> {
    const auto boot_time = read_boot_time(proc_stat);
    if (!boot_time) return std::unexpected(WmiError{wbem_errors::failed, boot_time.error()});
    const auto text = cim_datetime(*boot_time, 0, utc_offset_minutes(*boot_time));
    return std::vector{WmiRow({{std::string(last_boot_up_time), WmiValue::text(text)}})};
  };
}

}  // namespace tarvelix::platform
