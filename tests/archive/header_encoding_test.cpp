// The 7z NUMBER form: each length's first and last value, read back as
// written, and a cut-off number read as missing.

#include "archive/header_encoding.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvelix::archive
