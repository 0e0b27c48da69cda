#include "web_runtime/start_page.h"

#include <cstdint>

#include "core/json.h"

namespace tarvelix::web_runtime {
namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Whether the second byte of a sequence led by `lead` is allowed (no
// overlong forms, no surrogates, nothing above U+10FFFF).
bool second_byte_fits(std::uint8_t lead, std::uint8_t second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return is_continuation(second);
}

std::size_t sequence_width(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  auto invalid = [](std::size_t length, std::size_t at) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(at);
  };
  auto incomplete = [](std::size_t at) { return "incomplete utf-8 byte sequence from index " + std::to_string(at); };
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    const std::size_t width = sequence_width(lead);
    if (width == 0) return invalid(1, at);
    for (std::size_t i = 1; i < width; ++i) {
      if (at + i >= bytes.size()) return incomplete(at);
      const auto next = static_cast<std::uint8_t>(bytes[at + i]);
      if (!(i == 1 ? second_byte_fits(lead, next) : is_continuation(next))) return invalid(i, at);
    }
    at += width;
  }
  return std::nullopt;
}

std::string runtime_config_script_text(const core::RuntimeConfig& config) {
  const std::string json = core::to_json_text(core::runtime_config_to_json(config));
  std::string escaped;
  escaped.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      escaped += "\\u003c";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::expected<std::string, std::string> insert_runtime_config(std::string_view page, const core::RuntimeConfig& config) {
  if (auto error = utf8_error_text(page)) return std::unexpected(std::move(*error));
  const std::string script = runtime_config_script_text(config);
  if (page.find(kRuntimeConfigPlaceholder) == std::string_view::npos) {
    return std::unexpected(std::string("runtime config placeholder is missing"));
  }
  std::string out;
  out.reserve(page.size() + script.size());
  std::size_t from = 0;
  for (auto at = page.find(kRuntimeConfigPlaceholder); at != std::string_view::npos;
       at = page.find(kRuntimeConfigPlaceholder, from)) {
    out.append(page.substr(from, at - from)).append(script);
    from = at + kRuntimeConfigPlaceholder.size();
  }
  out.append(page.substr(from));
  return out;
}

}  // namespace tarvelix::web_runtime
