/*
 * Checks decoded options against fixed limits before a measurement, and writes them back as JSON
 * for the result.
 */
#include "network_quality/options_validation.h"

#include <algorithm>
#include <string_view>

namespace tarvelix::network_quality {
namespace {

bool host_is_acceptable(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::none_of(host.begin(), host.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and the comparison below would
    // miss them.
    const auto byte = static_cast<unsigned char>(c);
    // Anything else (VT, NUL, other controls) is left to the resolver.
    return byte >= 0x80 || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ' || byte == '/';
  });
}

template <class T>
bool within(T value, T low, T high) {
  return value >= low && value <= high;
}

}  // namespace

std::expected<void, ProbeError> validate_probe_options(const Options& o) {
  // The order matters: count and batchSize are known to be at least 1 before the last term
  // subtracts and divides. That term counts the waits between batches: 600 packets in batches of
  // 10 need 599 / 10 = 59 waits, at 200 ms each 11800 ms, which fits a 12000 ms round but not an
  // 11800 ms one.
  const bool ok = host_is_acceptable(o.host) && o.port != 0 && within<std::uint32_t>(o.count, 1, 600) &&
                  within<std::uint32_t>(o.batchSize, 1, 10) && within<std::uint64_t>(o.batchWaitMs, 10, 1000) &&
                  within<std::uint64_t>(o.responsesWaitMs, 100, 5000) &&
                  within<std::uint64_t>(o.roundTimeoutMs, 100, 12000) &&
                  // The last batch must be due before the round deadline.
                  o.batchWaitMs * ((o.count - 1) / o.batchSize) < o.roundTimeoutMs;
  if (!ok) return std::unexpected(ProbeError{error_code::kInvalidOptions, kInvalidOptionsMessage});
  return {};
}

core::Json options_to_json(const Options& o) {
  core::Json json = core::Json::object();
  json["host"] = o.host;
  json["port"] = o.port;
  json["count"] = o.count;
  json["batchSize"] = o.batchSize;
  json["batchWaitMs"] = o.batchWaitMs;
  json["responsesWaitMs"] = o.responsesWaitMs;
  json["roundTimeoutMs"] = o.roundTimeoutMs;
  return json;
}

}  // namespace tarvelix::network_quality
