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
           {"\xc3\xa9", true},           // é
           {"\xf0\x9f\x98\x80", true},   // U+1F600
           {"\xc0\xaf", false},          // overlong "/"
           {"\xe0\x80\xaf", false},      // overlong, three bytes
           {"\xed\xa0\x80", false},      // surrogate U+D800
           {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
           {"\xe2\x82", false},          // truncated
           {"\x80", false},              // lone continuation byte
           {"ab\xff", false},
       }) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  }
}

// The first bad sequence is named by where it starts and how many of its
// bytes are bad, or as cut off when the text ends inside it.
TEST(Utf8, ErrorTextPositionsTheFirstBadSequence) {
  struct Case {
    std::string_view text;
    std::optional<std::string> error;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"plain \xc3\xa9\xf0\x9f\x98\x80", std::nullopt},
           {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},            // lone continuation byte
           {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},          // lead of an overlong form
           {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // beyond U+10FFFF
           {"a\xe0\x9f\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // overlong, three bytes
           {"a\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // surrogate
           {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
           {"\xf0\x9f\x98x\xff", "invalid utf-8 sequence of 3 bytes from index 0"},
           {"\xc3\xa9\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
           {"x\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
           {"\xf0", "incomplete utf-8 byte sequence from index 0"},
       }) {
    EXPECT_EQ(utf8_error_text(c.text), c.error) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8, DecodingStepsOverOneBadByte) {
  const std::string_view text = "\xe2\x82x\xc3\xa9";
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(text, pos), std::nullopt);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(to_valid_utf8(text), "\xef\xbf\xbd\xef\xbf\xbdx\xc3\xa9");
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
