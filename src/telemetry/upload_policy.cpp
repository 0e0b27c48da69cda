#include "telemetry/upload_policy.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace tarvelix::telemetry {
namespace {

std::string_view reason_phrase(long status) {
  static const std::map<long, std::string_view> kPhrases = {{100, "Continue"},
                                                            {101, "Switching Protocols"},
                                                            {102, "Processing"},
                                                            {200, "OK"},
                                                            {201, "Created"},
                                                            {202, "Accepted"},
                                                            {203, "Non Authoritative Information"},
                                                            {204, "No Content"},
                                                            {205, "Reset Content"},
                                                            {206, "Partial Content"},
                                                            {207, "Multi-Status"},
                                                            {208, "Already Reported"},
                                                            {226, "IM Used"},
                                                            {300, "Multiple Choices"},
                                                            {301, "Moved Permanently"},
                                                            {302, "Found"},
                                                            {303, "See Other"},
                                                            {304, "Not Modified"},
                                                            {305, "Use Proxy"},
                                                            {307, "Temporary Redirect"},
                                                            {308, "Permanent Redirect"},
                                                            {400, "Bad Request"},
                                                            {401, "Unauthorized"},
                                                            {402, "Payment Required"},
                                                            {403, "Forbidden"},
                                                            {404, "Not Found"},
                                                            {405, "Method Not Allowed"},
                                                            {406, "Not Acceptable"},
                                                            {407, "Proxy Authentication Required"},
                                                            {408, "Request Timeout"},
                                                            {409, "Conflict"},
                                                            {410, "Gone"},
                                                            {411, "Length Required"},
                                                            {412, "Precondition Failed"},
                                                            {413, "Payload Too Large"},
                                                            {414, "URI Too Long"},
                                                            {415, "Unsupported Media Type"},
                                                            {416, "Range Not Satisfiable"},
                                                            {417, "Expectation Failed"},
                                                            {418, "I'm a teapot"},
                                                            {421, "Misdirected Request"},
                                                            {422, "Unprocessable Entity"},
                                                            {423, "Locked"},
                                                            {424, "Failed Dependency"},
                                                            {426, "Upgrade Required"},
                                                            {428, "Precondition Required"},
                                                            {429, "Too Many Requests"},
                                                            {431, "Request Header Fields Too Large"},
                                                            {451, "Unavailable For Legal Reasons"},
                                                            {500, "Internal Server Error"},
                                                            {501, "Not Implemented"},
                                                            {502, "Bad Gateway"},
                                                            {503, "Service Unavailable"},
                                                            {504, "Gateway Timeout"},
                                                            {505, "HTTP Version Not Supported"},
                                                            {506, "Variant Also Negotiates"},
                                                            {507, "Insufficient Storage"},
                                                            {508, "Loop Detected"},
                                                            {510, "Not Extended"},
                                                            {511, "Network Authentication Required"}};
  auto it = kPhrases.find(status);
  return it == kPhrases.end() ? std::string_view("<unknown status code>") : it->second;
}

}  // namespace

milliseconds retry_after_delay(std::optional<std::string_view> header) {
  constexpr milliseconds kDefault{1000};
  if (!header) return kDefault;
  std::string_view value = *header;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 32 && byte <= 126))) return kDefault;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return kDefault;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size()) return kDefault;
  return milliseconds(std::clamp<std::uint64_t>(seconds, 1, 60) * 1000);
}

milliseconds failure_backoff_delay(unsigned failures, std::int64_t now_micros) {
  const std::int64_t jitter = now_micros > 0 ? now_micros % 1000 : 0;
  const std::int64_t base = std::int64_t{1000} << std::min(failures, kMaxCountedFailures);
  return milliseconds(std::min<std::int64_t>(base + jitter, 60000));
}

std::string unconfirmed_status_text(long status) {
  return "upload_unconfirmed: HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

}  // namespace tarvelix::telemetry
