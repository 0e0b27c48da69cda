#pragma once
// The category word that the IPv4 settings show for an adapter's network
// profile: its name when it has a telling one, else what its connectivity
// says.

#include <optional>
#include <string>

#include "network/network_profiles.h"

namespace tarvelix::network {

struct NetworkCategory {
  std::string key;                  // "internet", "unidentified", "identifying", "profileName"
  std::optional<std::string> text;  // the profile name, with "profileName" only

  friend bool operator==(const NetworkCategory&, const NetworkCategory&) = default;
};

std::optional<NetworkCategory> network_category_text(const std::optional<NetworkProfile>& profile);

}  // namespace tarvelix::network
