#include "core/utf8.h"

#include <gtest/gtest.h>

namespace tarvelix::core {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", true},
           {"plain", true},
           {"\xc3\xa9", true},                // é
           {"\xf0\x9f\x98\x80", true},        // U+1F600
           {"\xc0\xaf", false},               // overlong "/"
           {"\xe0\x80\xaf", false},           // overlong, three bytes
           {"\xed\xa0\x80", false},           // surrogate U+D800
           {"\xf4\x90\x80\x80", false},       // beyond U+10FFFF
           {"\xe2\x82", false},               // truncated
           {"\x80", false},                   // lone continuation byte
           {"ab\xff", false},
       }) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8, EncodesWhatItDecodes) {
  for (char32_t code_point : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    append_utf8(text, code_point);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(text, pos), code_point);
    EXPECT_EQ(pos, text.size());
  }
}

}  // namespace
}  // namespace tarvelix::core
