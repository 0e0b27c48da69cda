/*
 * Checks that a boot time survives the trip from the kernel's stat file into a CIM date-time text
 * and back. The row source is called for its rows, the boot time is taken from the one row, and a
 * small parser here turns the text into Unix seconds again, so the comparison does not rest on the
 * formatter under test. The formatter is also checked alone against fixed instants, and the row
 * source against stat files that hold no usable boot time.
 */
#include "platform/linux/win32_operating_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

#include "platform/windows/cim_datetime.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::TempFolder;

// Seconds since 1970 (UTC) of a CIM date-time text.
std::int64_t unix_seconds_of(const std::string& cim) {
  using namespace std::chrono;
  // Fields sit at fixed columns: fourteen digits of date and time, a point, six digits of
  // microseconds, the sign at 21 and three digits of minutes from 22.
  const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(cim.substr(at, length)); };
  const year_month_day date{year(number(0, 4)), month(unsigned(number(4, 2))), day(unsigned(number(6, 2)))};
  const auto local =
      sys_days(date).time_since_epoch() + hours(number(8, 2)) + minutes(number(10, 2)) + seconds(number(12, 2));
  // The offset is local time minus UTC, so it is subtracted. For "20231114231320.500000+060" the
  // local time 23:13:20 less 60 minutes is 22:13:20, which gives 1700000000; the microseconds are
  // dropped.
  const int offset = (cim[21] == '-' ? -1 : 1) * number(22, 3);
  return duration_cast<seconds>(local - minutes(offset)).count();
}

std::int64_t machine_boot_time() {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.starts_with("btime ")) return std::stoll(line.substr(6));
  }
  ADD_FAILURE() << "no btime in /proc/stat";
  return 0;
}

// Passes a failed query on as its own error, so a caller can print the detail. The property is
// looked up in lower case, which relies on rows finding names without regard to case.
std::expected<std::string, WmiError> last_boot_up_time(const WmiRowSource& source) {
  const auto rows = source();
  if (!rows) return std::unexpected(rows.error());
  EXPECT_EQ(rows->size(), 1u);
  const WmiValue* value = rows->front().find("lastbootuptime");
  EXPECT_NE(value, nullptr);
  EXPECT_NE(value->as_text(), nullptr);
  return *value->as_text();
}

TEST(CimDatetime, LocalFieldsMicrosecondsAndSignedMinutes) {
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(cim_datetime(1700000000, 0, 0), "20231114221320.000000+000");
  EXPECT_EQ(cim_datetime(1700000000, 500000, 60), "20231114231320.500000+060");
  EXPECT_EQ(cim_datetime(1700000000, 7, -300), "20231114171320.000007-300");
  // 165 minutes are 2:45, and 22:13:20 plus 2:45 is 00:58:20 on the 15th, so the date fields must
  // move with the offset.
  EXPECT_EQ(cim_datetime(1700000000, 0, 120 + 45), "20231115005820.000000+165");  // into the next day
  EXPECT_EQ(cim_datetime(0, 0, -60), "19691231230000.000000-060");
}

TEST(Win32OperatingSystem, LastBootUpTimeIsTheKernelBootTime) {
  const auto text = last_boot_up_time(linux_operating_system_rows());
  ASSERT_TRUE(text.has_value()) << text.error().detail;
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\d{14}\.\d{6}[+-]\d{3})"))) << *text;
  EXPECT_EQ(unix_seconds_of(*text), machine_boot_time()) << *text;
}

TEST(Win32OperatingSystem, AStatFileWithoutBootTimeFailsTheQuery) {
  TempFolder folder;
  const auto stat = folder.path() / "stat";
  test_support::write_file(stat, "cpu  1 2 3\nbtime 1700000000\n");
  const auto text = last_boot_up_time(linux_operating_system_rows(stat));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(unix_seconds_of(*text), 1700000000);

  // A missing line and a line whose value is no number give the same error, and neither falls back
  // to a default time.
  for (const char* content : {"cpu  1 2 3\n", "btime soon\n"}) {
    test_support::write_file(stat, content);
    const auto failed = linux_operating_system_rows(stat)();
    ASSERT_FALSE(failed.has_value()) << content;
    EXPECT_EQ(failed.error().hresult, wbem_errors::failed);
    EXPECT_EQ(failed.error().detail, stat.string() + " has no readable btime line");
  }
  const auto missing = linux_operating_system_rows(folder.path() / "absent")();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().hresult, wbem_errors::failed);
}

}  // namespace
}  // namespace tarvelix::platform
