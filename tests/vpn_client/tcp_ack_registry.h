#pragma once
// The TCP/IP interface values of the TCP-ACK tests, as seeded and as read
// back from the registry.

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/windows/tcpip_interface_key.h"

namespace tarvelix::vpn_client::tcp_ack_test {

struct SeededValue {
  std::string name;
  platform::RegistryValue value;

  friend bool operator==(const SeededValue&, const SeededValue&) = default;
};

using SeededKey = std::optional<std::vector<SeededValue>>;  // nullopt: no key

inline std::vector<SeededValue> tuned_values() {
  return {{"TcpAckFrequency", platform::RegistryValue::dword(1)},
          {"TCPNoDelay", platform::RegistryValue::dword(1)},
          {"TcpDelAckTicks", platform::RegistryValue::dword(0)}};
}

// The tuned values with `name` replaced by `value`, or left out without one.
inline std::vector<SeededValue> tuned_except(const std::string& name, std::optional<platform::RegistryValue> value) {
  std::vector<SeededValue> values;
  for (auto& seeded : tuned_values()) {
    if (seeded.name != name) values.push_back(seeded);
    else if (value) values.push_back({name, *value});
  }
  return values;
}

inline void seed_interface_key(platform::Registry& registry, const std::string& braced_guid, const SeededKey& key) {
  if (!key) return;
  const auto path = platform::tcpip_interface_key(braced_guid);
  (void)registry.create_key(path);
  for (const auto& seeded : *key) (void)registry.write_value(path, seeded.name, seeded.value);
}

// The key's values in the order they were first written; nullopt without the key.
inline SeededKey interface_values(const platform::Registry& registry, const std::string& braced_guid) {
  const auto listed = registry.list_values(platform::tcpip_interface_key(braced_guid));
  if (!listed) return std::nullopt;
  std::vector<SeededValue> values;
  for (const auto& entry : *listed) values.push_back({entry.name, entry.value});
  return values;
}

}  // namespace tarvelix::vpn_client::tcp_ack_test
