#include "app/launch/deep_link_url.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/percent_decode.h"

namespace tarvelix::app {
namespace {

bool is_scheme_char(char c) { return core::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

// Code points that an opaque host may not hold.
bool is_forbidden_host_char(char c) {
  constexpr std::string_view kForbidden = std::string_view(" #/:<>?@[\\]^|\0\t\n\r", 18);
  return kForbidden.find(c) != std::string_view::npos;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines inside go too.
std::string clean_input(std::string_view text) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Splits the authority into user info, host and port; false when invalid.
bool parse_authority(std::string_view authority, ParsedUrl& url) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (auto colon = user_info.find(':'); colon != std::string_view::npos) {
      url.username = std::string(user_info.substr(0, colon));
      if (colon + 1 < user_info.size()) url.password = std::string(user_info.substr(colon + 1));
    } else {
      url.username = std::string(user_info);
    }
  }
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.front() != '[') {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (!port.empty()) {
      const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
      if (digits.size() > 5 || (!digits.empty() && std::stoul(std::string(digits)) > 65535)) return false;
      url.port = std::string(port);
    }
  }
  if (host.empty() && (url.port || !url.username.empty() || url.password)) return false;
  if (std::any_of(host.begin(), host.end(), is_forbidden_host_char)) return false;
  url.host = std::string(host);
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
  const std::string text = clean_input(raw);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !core::is_ascii_alpha(text[0])) {
    return std::nullopt;
  }
  if (!std::all_of(text.begin(), text.begin() + colon, is_scheme_char)) return std::nullopt;
  ParsedUrl url;
  url.scheme = core::to_ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    if (!parse_authority(rest.substr(0, slash), url)) return std::nullopt;
    rest.remove_prefix(slash);
  }
  url.path = std::string(rest);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = std::min(query.find('&'), query.size());
    std::string piece(query.substr(0, amp));
    query.remove_prefix(std::min(amp + 1, query.size()));
    if (piece.empty()) continue;
    std::replace(piece.begin(), piece.end(), '+', ' ');
    const std::size_t eq = piece.find('=');
    std::string name = core::percent_decode(std::string_view(piece).substr(0, eq));
    std::string value = eq == std::string::npos ? "" : core::percent_decode(std::string_view(piece).substr(eq + 1));
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

}  // namespace tarvelix::app
