#pragma once
// The server text of an account ("host", "host:port", "host@port",
// "[v6]:port") turned into the account's Hostname and Port.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "softether/command_error.h"

namespace tarvelix::softether {

struct Endpoint {
  std::string host;
  std::uint32_t port = 443;
  bool operator==(const Endpoint&) const = default;
};

// Errors: code 38, "ParseHostPort: server is empty", "...: server host is
// empty" or "...: invalid server port in endpoint: <text>".
std::expected<Endpoint, CommandError> parse_endpoint(std::string_view server);

}  // namespace tarvelix::softether
