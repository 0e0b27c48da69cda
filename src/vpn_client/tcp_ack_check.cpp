/*
 * Compares the registry values of each resolved network adapter with the wanted ones and sorts the
 * adapters into lists. A target ends up in exactly one of three places: already as wanted, to be
 * tuned, or an error when its key cannot be read. The kinds of adapter that were not found are
 * worked out last, from the filled lists. The command wraps this in JSON and returns a value even
 * when errors were collected.
 */
#include "vpn_client/tcp_ack_check.h"

#include <algorithm>
#include <array>

#include "platform/platform.h"
#include "platform/windows/tcpip_interface_key.h"
#include "platform/windows/windows_error_text.h"
#include "vpn_client/tcp_ack_targets.h"
#include "vpn_client/tcp_ack_values.h"

namespace tarvelix::vpn_client {
namespace {

using softether::SoftEtherConfig;

// The codes of a key that is not there: it has never been tuned.
bool is_missing_key(platform::WindowsError error) {
  // Any other code is reported as an error, because it leaves open what the key holds.
  constexpr std::array<std::uint32_t, 5> missing{2, 3, 15, 53, 67};
  return std::ranges::find(missing, error.code) != missing.end();
}

bool holds_wanted_values(const platform::Registry& registry, const platform::RegistryKey& key) {
  // Stops at the first value that decides.
  return std::ranges::all_of(kWantedTcpValues, [&](const WantedTcpValue& wanted) {
    return read_tcp_dword(registry, key, wanted.name) == wanted.value;
  });
}

}  // namespace

TcpAckCheck check_tcp_ack_optimization(telemetry::Telemetry& telemetry, const platform::Platform& platform,
                                       const SoftEtherConfig& config) {
  TcpAckCheck check;
  const auto targets = resolve_tcp_ack_targets(telemetry, platform, config);
  if (!targets) {
    // Nothing is known about the adapters here: needed stays false and the other lists stay empty,
    // so a caller must look at errors to tell this from an adapter that is already tuned.
    check.errors.push_back(targets.error().message);
    return check;
  }
  for (const auto& target : *targets) {
    const auto entry = tcp_ack_target_entry(target);
    const auto key = platform::tcpip_interface_key(target.adapter.guid);
    const auto opened = platform.registry->open_key(key, platform::RegistryAccess::read);
    if (!opened && !is_missing_key(opened.error())) {
      check.errors.push_back(entry + " registry check failed: failed to read tcpip adapter registry path=" + key.path +
                             ": " + platform::os_error_text(opened.error().code));
      // An unreadable key does not set needed. With one such target and one already tuned, the
      // result is needed=false, one unchanged entry and one error.
      continue;
    }
    // A missing key fails the first half of the test and so lands among the targets, without its
    // values being read.
    if (opened && holds_wanted_values(*platform.registry, key)) {
      check.unchanged.push_back(entry);
    } else {
      check.targets.push_back(entry);
      check.needed = true;
    }
  }
  // Has to follow the loop, since it judges by the entries the loop has put into the two lists.
  check.missing = missing_target_entries(config, check.targets, check.unchanged);
  return check;
}

core::Json tcp_ack_check_to_value(const TcpAckCheck& check) {
  return core::Json{{"needed", check.needed},
                    {"targets", check.targets},
                    {"unchanged", check.unchanged},
                    {"missing", check.missing},
                    {"errors", check.errors}};
}

std::expected<core::Json, softether::CommandError> ov_client_check_tcp_ack_optimization(VpnClient& client,
                                                                                        const SoftEtherConfig& config) {
  return tcp_ack_check_to_value(check_tcp_ack_optimization(client.telemetry(), client.platform(), config));
}

}  // namespace tarvelix::vpn_client
