/*
 * Picks a category word for a network profile by a chain of tests in which the first match wins. A
 * name that is not blank settles the result by itself; connectivity bits count only without one.
 * No profile, or no matching bit, gives nullopt.
 */
#include "network/network_category.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/ascii.h"
#include "core/unicode_space.h"

namespace tarvelix::network {
namespace {

// Windows' name of an unidentified network in a Chinese system.
constexpr std::string_view unidentified_network_zh =
    "\xE6\x9C\xAA\xE8\xAF\x86\xE5\x88\xAB\xE7\x9A\x84\xE7\xBD\x91\xE7\xBB\x9C";

constexpr std::uint32_t internet_bits = 0x440;
constexpr std::uint32_t local_bits = 0x330;
constexpr std::uint32_t no_traffic_bits = 0x3;

NetworkCategory word(std::string key) { return {std::move(key), std::nullopt}; }

}  // namespace

std::optional<NetworkCategory> network_category_text(const std::optional<NetworkProfile>& profile) {
  if (!profile) return std::nullopt;
  // A blank name is treated like a missing one.
  const std::string_view name = profile->name ? core::trim_unicode(*profile->name) : std::string_view();
  if (!name.empty()) {
    if (name == unidentified_network_zh || core::equals_ascii_ignoring_case(name, "unidentified network")) {
      return word("unidentified");
    }
    if (core::equals_ascii_ignoring_case(name, "internet")) return word("internet");
    // Other names are passed on trimmed, whatever the connectivity says.
    return NetworkCategory{"profileName", std::string(name)};
  }
  // One shared bit is enough for a match, so the order matters: 0x450 has bits of both the first
  // and the second mask and yields "internet".
  if (profile->connectivity & internet_bits) return word("internet");
  if (profile->connectivity & local_bits) return word("unidentified");
  if (profile->connectivity & no_traffic_bits) return word("identifying");
  return std::nullopt;
}

}  // namespace tarvelix::network
