#pragma once
// The upload worker's timing rules: the healthy pace, Retry-After on 429 and
// the back-off after failures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::telemetry {

using std::chrono::milliseconds;

inline constexpr milliseconds kHealthyUploadDelay{2000};
inline constexpr unsigned kMaxCountedFailures = 6;

// Delay after a 429: the Retry-After seconds clamped to 1..60, or 1 s when
// the header is missing or is not a plain unsigned decimal number.
milliseconds retry_after_delay(std::optional<std::string_view> header);

// Delay after the `failures`-th consecutive failure (1..6): 2^failures s plus
// the sub-millisecond part of the wall clock as jitter, at most 60 s.
milliseconds failure_backoff_delay(unsigned failures, std::int64_t now_micros);

// "upload_unconfirmed: HTTP 503 Service Unavailable"
std::string unconfirmed_status_text(long status);

}  // namespace tarvelix::telemetry
