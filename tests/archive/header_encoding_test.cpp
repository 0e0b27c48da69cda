// The 7z NUMBER form: each length's first and last value, read back as
// written, and a cut-off number read as missing; file times over the range
// Windows keeps.

#include "archive/header_encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace tarvelix::archive {
namespace {

TEST(HeaderEncodingTest, NumbersOfEveryLengthReadBackAsWritten) {
  std::vector<std::uint64_t> values = {0, ~std::uint64_t{0}};
  for (int bits = 7; bits < 64; bits += 7) {
    values.push_back((std::uint64_t{1} << bits) - 1);
    values.push_back(std::uint64_t{1} << bits);
  }
  for (const auto value : values) {
    SCOPED_TRACE(value);
    HeaderBytes bytes;
    bytes.number(value);
    HeaderCursor cursor(bytes.bytes());
    EXPECT_EQ(cursor.number(), value);
    EXPECT_EQ(cursor.remaining(), 0u);
    HeaderCursor cut(std::string_view(bytes.bytes()).substr(0, bytes.bytes().size() - 1));
    EXPECT_EQ(cut.number(), std::nullopt);
  }
}

// 100 ns units since 1601, from its first to the year 30828, as Windows
// keeps them, read back as written; a time beyond either end is stored, and
// read, as the nearest.
TEST(HeaderEncodingTest, FileTimesCoverWhatWindowsKeeps) {
  using namespace std::chrono;
  using platform::FileTime;
  constexpr std::uint64_t kLatest = 0x7FFF'FFFF'FFFF'FFFF;
  const auto at = [](sys_days day) { return FileTime(day.time_since_epoch()); };
  const std::vector<std::pair<FileTime, std::uint64_t>> cases = {
      {at(1601y / 1 / 1), 0},
      {at(1970y / 1 / 1), 116'444'736'000'000'000},
      {at(2263y / 1 / 1), 208'906'560'000'000'000},
      {at(2400y / 1 / 1), 252'139'392'000'000'000},
      // 30828-09-14 02:48:05.4775807
      {FileTime(seconds(910'692'730'085) + FileTime::duration(4'775'807)), kLatest},
  };
  for (const auto& [time, stored] : cases) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(file_time(time), stored);
    EXPECT_EQ(time_of_file_time(stored), time);
  }
  EXPECT_EQ(file_time(at(1600y / 12 / 31)), 0u);
  EXPECT_EQ(file_time(FileTime::min()), 0u);
  EXPECT_EQ(file_time(FileTime::max()), kLatest);
  EXPECT_EQ(time_of_file_time(kLatest + 1), time_of_file_time(kLatest));
  EXPECT_EQ(time_of_file_time(~std::uint64_t{0}), time_of_file_time(kLatest));
}

}  // namespace
}  // namespace tarvelix::archive
