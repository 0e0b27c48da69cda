/*
 * Checks the decoding of hexadecimal key text into bytes: which texts are accepted, how long the
 * key becomes, which error a refusal carries, and which digit of a pair is the high one.
 */
#include "network_quality/probe_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelix::network_quality {
namespace {

struct KeyCase {
  const char* name;
  std::string text;
  // Two digits make one byte, so 32 digits give 16.
  std::size_t decoded_size;  // 0: refused
};

class DecodeProbeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodeProbeKey, DecodesOrRefuses) {
  const auto key = decode_probe_key(GetParam().text);
  if (GetParam().decoded_size == 0) {
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), (ProbeError{"invalid_key", "STAMP key must be 16..64 bytes encoded as hexadecimal"}));
  } else {
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->bytes().size(), GetParam().decoded_size);
  }
}

const std::string k32 = "00112233445566778899aabbccddeeff";

// The limits are 32 and 128 digits. White space is dropped at the ends only: InnerBlank has 34
// characters, an even count within the limits, so its length alone would not refuse it.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeProbeKey,
    ::testing::Values(KeyCase{"Digits32", k32, 16}, KeyCase{"Digits128", std::string(128, 'F'), 64},
                      KeyCase{"SurroundingBlanksAndBreaks", " \r\n\t" + k32 + "\n  ", 16},
                      KeyCase{"UnicodeWhiteSpace", "\xE3\x80\x80\xC2\xA0" + k32 + "\xE2\x80\xA8", 16},
                      KeyCase{"Digits31", k32.substr(1), 0}, KeyCase{"Digits30", k32.substr(2), 0},
                      KeyCase{"Digits130", std::string(130, 'a'), 0}, KeyCase{"Empty", "", 0},
                      KeyCase{"InnerBlank", k32.substr(0, 16) + " " + k32.substr(16) + "0", 0},
                      KeyCase{"NonHexDigit", "g" + k32.substr(1), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeKey, FirstDigitGivesTheHighBits) {
  // The 28 zeros fill the text up to 32 digits, the shortest accepted. Swapped digits would give
  // 0xF0 and 0x1A.
  const auto key = decode_probe_key("0fA1" + std::string(28, '0'));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes()[0], 0x0F);
  EXPECT_EQ(key->bytes()[1], 0xA1);
}

}  // namespace
}  // namespace tarvelix::network_quality
