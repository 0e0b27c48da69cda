#include "shell/private_host.h"

#include <algorithm>

#include "core/ascii.h"
#include "shell/shell.h"

namespace tarvelix::shell {
namespace {

constexpr std::string_view kWindowsPrefix = "http://";
constexpr std::string_view kHostSuffix = ".localhost";
constexpr std::string_view kViewHost = "://localhost";

// What follows an origin: nothing, or a path, query or fragment (not a port,
// user or longer host name).
bool ends_origin(std::string_view rest) {
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string with_path(std::string origin, std::string_view rest) {
  if (rest.empty() || rest.front() != '/') origin += '/';
  origin += rest;
  return origin;
}

}  // namespace

PrivateHosts::PrivateHosts(std::span<const std::string> schemes) : schemes_(schemes.begin(), schemes.end()) {
  view_schemes_ = schemes_;
  const std::string_view builtin = kBuiltinOrigin.substr(0, kBuiltinOrigin.find(':'));
  view_schemes_.emplace_back(builtin);
}

std::string PrivateHosts::to_view_url(std::string_view url) const {
  if (!core::starts_with_ascii_ignoring_case(url, kWindowsPrefix)) return std::string(url);
  const std::string_view host_and_rest = url.substr(kWindowsPrefix.size());
  for (const auto& scheme : schemes_) {
    const std::string host = scheme + std::string(kHostSuffix);
    if (!core::starts_with_ascii_ignoring_case(host_and_rest, host)) continue;
    const std::string_view rest = host_and_rest.substr(host.size());
    if (ends_origin(rest)) return with_path(scheme + std::string(kViewHost), rest);
  }
  return std::string(url);
}

std::string PrivateHosts::from_view_url(std::string_view url) const {
  for (const auto& scheme : schemes_) {
    const std::string origin = scheme + std::string(kViewHost);
    if (!url.starts_with(origin) || !ends_origin(url.substr(origin.size()))) continue;
    return with_path(std::string(kWindowsPrefix) + scheme + std::string(kHostSuffix), url.substr(origin.size()));
  }
  return std::string(url);
}

bool PrivateHosts::is_own(std::string_view view_url) const {
  return std::any_of(view_schemes_.begin(), view_schemes_.end(), [&](const std::string& scheme) {
    const std::string origin = scheme + std::string(kViewHost);
    return view_url.starts_with(origin) && ends_origin(view_url.substr(origin.size()));
  });
}

}  // namespace tarvelix::shell
