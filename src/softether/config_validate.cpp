#include "softether/config.h"

#include <algorithm>
#include <string_view>

#include "core/ascii.h"
#include "core/unicode_space.h"
#include "platform/windows/windows_path.h"
#include "softether/text.h"

namespace tarvelix::softether {
namespace {

bool is_valid_target_name(std::string_view name) {
  const std::string_view trimmed = core::trim_unicode(name);
  if (trimmed.empty() || trimmed.size() != name.size()) return false;
  if (contains_control(name)) return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

bool names_are_valid(const SoftEtherConfig& c) {
  for (const std::string* name : {&c.account_name, &c.nic_name, &c.interface_name, &c.service_name, &c.bridge_hub,
                                  &c.cascade_name, &c.default_hub})
    if (!is_valid_target_name(*name)) return false;
  return std::all_of(c.conflicting_services.begin(), c.conflicting_services.end(),
                     [](const std::string& name) { return is_valid_target_name(name); });
}

bool service_conflicts_with_itself(const SoftEtherConfig& c) {
  return std::any_of(c.conflicting_services.begin(), c.conflicting_services.end(),
                     [&](const std::string& name) { return core::equals_ascii_ignoring_case(name, c.service_name); });
}

bool default_account_is_valid(const SoftEtherConfig& c) {
  return !core::trim_unicode(c.default_server).empty() && !contains_control(c.default_server) &&
         c.default_password.find('\0') == std::string::npos && c.account_detail.max_tcp != 0;
}

// Four parts of 0-255 in plain decimal, no leading zeros, nothing around them.
bool is_strict_ipv4(std::string_view text) {
  if (text.size() > 15) return false;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char ch : part) {
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + (ch - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool network_settings_are_valid(const SoftEtherConfig& c) {
  if (!platform::is_absolute_windows_path(c.hosts_path) || c.hosts_path.find('\0') != std::string::npos) return false;
  if (core::trim_unicode(c.hosts_marker).empty() || !c.hosts_marker.starts_with('#') ||
      contains_control(c.hosts_marker))
    return false;
  return is_strict_ipv4(c.internet_dns);
}

}  // namespace

std::expected<void, std::string> validate_softether_config(const SoftEtherConfig& config) {
  if (!names_are_valid(config)) return std::unexpected("invalid SoftEther target name");
  if (service_conflicts_with_itself(config)) return std::unexpected("SoftEther service cannot conflict with itself");
  if (!default_account_is_valid(config)) return std::unexpected("invalid default SoftEther account configuration");
  if (!network_settings_are_valid(config)) return std::unexpected("invalid network runtime configuration");
  return {};
}

}  // namespace tarvelix::softether
