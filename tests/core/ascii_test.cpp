#include "core/ascii.h"

#include <gtest/gtest.h>

namespace tarvelix::core {
namespace {

// Only A-Z and a-z fold; bytes of 0x80 and above (Latin-1 "É"/"é", UTF-8
// lead and continuation bytes) are compared and copied as they are.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", "", true},
           {"Retry-After", "retry-after", true},
           {"C:\\Program Files", "c:\\PROGRAM FILES", true},
           {"abc", "abcd", false},
           {"\xC9", "\xE9", false},
           {"\xC3\x89", "\xC3\xA9", false},  // É and é in UTF-8
           {"[", "{", false},                // 0x5B and 0x7B differ by the case bit
           {"@", "`", false},
       }) {
    EXPECT_EQ(equals_ascii_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(to_ascii_lower("TARVELIX-Tech\xC9\xDE[@]"), "tarvelix-tech\xC9\xDE[@]");
  EXPECT_EQ(to_ascii_upper("c:\\windows\xE9\xFE{`}"), "C:\\WINDOWS\xE9\xFE{`}");
  EXPECT_TRUE(starts_with_ascii_ignoring_case("HTTP://x.localhost/", "http://"));
  EXPECT_FALSE(starts_with_ascii_ignoring_case("http:", "http://"));
}

}  // namespace
}  // namespace tarvelix::core
