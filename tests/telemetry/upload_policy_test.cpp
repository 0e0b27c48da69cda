// Retry-After reading, failure back-off and the unconfirmed-status text.

#include <gtest/gtest.h>

#include <optional>

#include "telemetry/upload_policy.h"

namespace tarvelix::telemetry {
namespace {

// Expected values are milliseconds. A whole number of seconds, with at most one leading plus, is
// clamped to 1 through 60, so "0" gives 1000 and "120" gives 60000. A missing header or text that
// does not parse gives 1000, and so does a number too large to parse, which does not reach the
// cap.
TEST(RetryAfterDelay, ReadsPlainSecondsClampedToOneThroughSixty) {
  const std::pair<std::optional<std::string_view>, long> cases[] = {
      {std::nullopt, 1000}, {"0", 1000},   {"1", 1000},    {"7", 7000},
      {"+7", 7000},         {"60", 60000}, {"120", 60000}, {"abc", 1000},
      {"-5", 1000},         {"1.5", 1000}, {"", 1000},     {"+", 1000},
      {"++7", 1000},        {"7 s", 1000}, {"\x80", 1000}, {"99999999999999999999999", 1000},  // does not fit 64 bits
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(retry_after_delay(header).count(), expected) << (header ? *header : "<none>");
  }
}

TEST(FailureBackoffDelay, DoublesWithJitterUpToSixtySeconds) {
  // The second argument's remainder by 1000 is the jitter: 5'000'999 adds 999 to the 2000 of a
  // first failure.
  EXPECT_EQ(failure_backoff_delay(1, 5'000'000).count(), 2000);
  EXPECT_EQ(failure_backoff_delay(1, 5'000'999).count(), 2999);
  EXPECT_EQ(failure_backoff_delay(2, 1'234).count(), 4234);
  EXPECT_EQ(failure_backoff_delay(5, 999).count(), 32999);
  // Six failures would give 64000; the cap applies after the jitter.
  EXPECT_EQ(failure_backoff_delay(6, 0).count(), 60000);
  EXPECT_EQ(failure_backoff_delay(6, 999).count(), 60000);
  EXPECT_EQ(failure_backoff_delay(1, -5).count(), 2000);  // clock before 1970
}

TEST(UnconfirmedStatusText, NamesTheStatus) {
  EXPECT_EQ(unconfirmed_status_text(503), "upload_unconfirmed: HTTP 503 Service Unavailable");
  EXPECT_EQ(unconfirmed_status_text(404), "upload_unconfirmed: HTTP 404 Not Found");
  EXPECT_EQ(unconfirmed_status_text(599), "upload_unconfirmed: HTTP 599 <unknown status code>");
}

}  // namespace
}  // namespace tarvelix::telemetry
