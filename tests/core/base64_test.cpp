#include "core/base64.h"

#include <gtest/gtest.h>

namespace tarvelix::core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << plain;
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RejectsMalformedText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg=", "base64 length is not a multiple of 4"},      {"Zm9v!A==", "invalid base64 character at offset 4"},
      {"Zg==Zm8=", "invalid base64 character at offset 2"},  // padding inside
      {"Z===", "invalid base64 character at offset 1"},     {"Zm 9", "invalid base64 character at offset 2"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

}  // namespace
}  // namespace tarvelix::core

namespace tarvelix::core {
namespace {

TEST(Base64Canonical, StrayBitsAfterTheLastByteAreRefused) {
  EXPECT_TRUE(base64_decode("QQ==").has_value());   // "A"
  EXPECT_FALSE(base64_decode("QR==").has_value());  // same byte, stray bits
  EXPECT_TRUE(base64_decode("QUI=").has_value());   // "AB"
  EXPECT_FALSE(base64_decode("QUJ=").has_value());
}

}  // namespace
}  // namespace tarvelix::core
