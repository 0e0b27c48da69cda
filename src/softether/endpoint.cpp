#include "softether/endpoint.h"

#include <optional>
#include <vector>

#include "core/unicode_space.h"

namespace tarvelix::softether {
namespace {

constexpr std::uint32_t kDefaultPort = 443;

CommandError parse_error(std::string_view reason) {
  return command_error_from_string(38, "softether-rpc", "ParseHostPort: " + std::string(reason));
}

// An optional "+" and decimal digits, 1 to 4294967295.
std::optional<std::uint32_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::expected<Endpoint, CommandError> parse_separated(std::string_view text, char separator) {
  const auto parts = split(text, separator);
  std::uint32_t port = kDefaultPort;
  if (parts.size() >= 2) {
    auto parsed = parse_port(core::trim_unicode(parts[1]));
    if (!parsed) return std::unexpected(parse_error("invalid server port in endpoint: " + std::string(text)));
    port = *parsed;
  }
  const std::string_view host = core::trim_unicode(parts[0]);
  if (host.empty()) return std::unexpected(parse_error("server host is empty"));
  return Endpoint{std::string(host), port};
}

}  // namespace

std::expected<Endpoint, CommandError> parse_endpoint(std::string_view server) {
  const std::string_view text = core::trim_unicode(server);
  if (text.empty()) return std::unexpected(parse_error("server is empty"));
  if (text.starts_with('[')) {
    if (const auto bracket = text.find(']'); bracket != std::string_view::npos) {
      // The colons of an IPv6 address stay inside the brackets; the port's becomes "@".
      std::string rewritten(text);
      for (std::size_t i = bracket; i < rewritten.size(); ++i)
        if (rewritten[i] == ':') rewritten[i] = '@';
      return parse_separated(rewritten, '@');
    }
  }
  return parse_separated(text, text.find('@') != std::string_view::npos ? '@' : ':');
}

}  // namespace tarvelix::softether
