/*
 * Checks how a web version answer is decoded, which decoded versions are accepted, and how the
 * address of the version check is built. Decoding and acceptance are tested apart: the decoder
 * takes a digest as short as "a" without complaint about its form, and only the acceptance check
 * looks at scheme and digest. The tests call plain functions and share nothing but one constant
 * digest.
 */
#include "web_runtime/web_version.h"

#include <gtest/gtest.h>

#include "web_runtime/version_check.h"

namespace tarvelix::web_runtime {
namespace {

// 64 characters is the one length the acceptance cases let through; 63 and 65 fail.
const std::string kDigest(64, 'a');

// Unknown fields and surrounding blanks are tolerated; the array form goes by position: version,
// url, sha256.
TEST(WebVersion, DecodesObjectOrArray) {
  const auto object =
      decode_web_version(R"( {"version":"1.2.3","url":"https://x/p.zip","sha256":")" + kDigest + R"(","extra":[1]} )");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->version, "1.2.3");
  EXPECT_EQ(object->url, "https://x/p.zip");
  const auto array = decode_web_version(R"(["1.2.3","https://x/p.zip",")" + kDigest + R"("])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->sha256, kDigest);
}

TEST(WebVersion, DecodingFailures) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Columns count from 1 and point at the last character read: in the first case the closing brace
  // is character 33. An empty error means that only the failure matters, not its text.
  const std::vector<Case> cases = {
      {R"({"version":"1","url":"https://x"})", "missing field `sha256` at line 1 column 33"},
      {R"({"version":"1","version":"2","url":"https://x","sha256":"a"})",
       "duplicate field `version` at line 1 column 24"},
      {R"({"version":1,"url":"https://x","sha256":"a"})",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"("text")", "invalid type: string \"text\", expected struct WebVersion at line 1 column 6"},
      {R"({"version":"1","url":"u","sha256":"a"} {})", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_web_version(c.body);
    ASSERT_FALSE(decoded) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(decoded.error(), c.error) << c.body;
    }
  }
}

TEST(WebVersion, AcceptanceRules) {
  struct Case {
    std::string url;
    std::string sha256;
    bool accepted;
  };
  // The scheme match is case-sensitive, while the digest may use upper-case hex digits.
  const std::vector<Case> cases = {
      {"https://cdn/p.zip", kDigest, true},
      {"https://cdn/p.zip", std::string(32, 'A') + std::string(32, '9'), true},
      {"http://cdn/p.zip", kDigest, false},
      {"HTTPS://cdn/p.zip", kDigest, false},
      {"ftp://cdn/p.zip", kDigest, false},
      {"https://cdn/p.zip", std::string(63, 'a'), false},
      {"https://cdn/p.zip", std::string(65, 'a'), false},
      {"https://cdn/p.zip", std::string(63, 'a') + "g", false},
      {"https://cdn/p.zip", std::string(63, 'a') + " ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_acceptable_web_version({"1.0.0", c.url, c.sha256}), c.accepted) << c.url << " " << c.sha256;
  }
}

TEST(VersionCheckUrl, DropsEveryTrailingSlash) {
  EXPECT_EQ(version_check_url("https://api.example/v1///"), "https://api.example/v1/web/web-version/checkUpdate");
  EXPECT_EQ(version_check_url("https://api.example"), "https://api.example/web/web-version/checkUpdate");
}

}  // namespace
}  // namespace tarvelix::web_runtime
