#pragma once
// The error value of a network-quality test: a snake_case code and a text.

#include <string>

#include "core/json.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::network_quality {

struct ProbeError {
  std::string code;
  std::string message;

  bool operator==(const ProbeError&) const = default;
};

namespace error_code {
inline constexpr const char* kInvalidOptions = "invalid_options";
inline constexpr const char* kInvalidKey = "invalid_key";
inline constexpr const char* kInvalidClock = "invalid_clock";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kDnsFailed = "dns_failed";
inline constexpr const char* kRoundTimeout = "round_timeout";
inline constexpr const char* kBindFailed = "bind_failed";
inline constexpr const char* kConnectFailed = "connect_failed";
inline constexpr const char* kSocketFailed = "socket_failed";
inline constexpr const char* kSendFailed = "send_failed";
inline constexpr const char* kReceiveFailed = "receive_failed";
inline constexpr const char* kBusy = "busy";
inline constexpr const char* kStateFailed = "state_failed";
inline constexpr const char* kWorkerFailed = "worker_failed";
}  // namespace error_code

// {"code": ..., "message": ...}: the `original` the page receives.
core::Json error_value_to_json(const ProbeError& error);

// `TestError { code: "busy", message: "..." }`: the completion record's
// `error`, a text the logs know by that name.
std::string debug_rendering(const ProbeError& error);

// A ProbeError whose message is the socket error's text: "Connection refused (os error 111)".
ProbeError probe_error_from_io(std::string code, const platform::SocketError& error);

}  // namespace tarvelix::network_quality
