// The pure rules behind operation records: the debug form of errors and the
// observation fingerprint. The outcome rules of each command are checked
// with its declaration (tests/app).

#include <gtest/gtest.h>

#include "core/debug_text.h"
#include "core/digest.h"
#include "telemetry/siphash.h"

namespace tarvelix::telemetry {
namespace {

TEST(DebugQuoted, EscapesLikeTheRecordsExpect) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0end", 7), "\"nul\\0end\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},  // printable in any script
      {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // invalid UTF-8 shows as U+FFFD
      {"it's", "\"it's\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(core::debug_quoted(text), expected);
}

TEST(Siphash13, MatchesReferenceValues) {
  // Reference: SipHash-1-3 with the all-zero key (CPython's bytes hash with
  // PYTHONHASHSEED=0 uses exactly this).
  std::string abc = "abc\xff";
  EXPECT_EQ(siphash13_zero_key(core::as_bytes(abc)), 17224545590736200989ULL);
  std::vector<std::uint8_t> twenty(20);
  for (std::uint8_t i = 0; i < 20; ++i) twenty[i] = i;
  EXPECT_EQ(siphash13_zero_key(twenty), 7178233520606413056ULL);
}

}  // namespace
}  // namespace tarvelix::telemetry
