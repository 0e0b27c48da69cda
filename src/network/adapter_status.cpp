#include "network/adapter_status.h"

#include <array>
#include <string_view>

#include "network/network_category.h"

namespace tarvelix::network {
namespace {

StatusWord word(std::string_view key) { return {std::string(key), std::nullopt}; }

StatusWord category(const std::optional<NetworkProfile>& profile) {
  auto category = network_category_text(profile);
  if (!category) return word("connected");
  return {std::move(category->key), std::move(category->text)};
}

// NETCON_STATUS 0 to 15; the connected ones (2, 9) show the category.
constexpr std::array<std::string_view, 16> connection_status_words = {
    "disconnected",
    "connecting",
    "",
    "disconnecting",
    "hardwareMissing",
    "disabled",
    "hardwareMalfunction",
    "cableUnplugged",
    "authenticating",
    "",
    "authenticationFailed",
    "invalidAddress",
    "credentialsRequired",
    "actionRequired",
    "actionRequiredRetry",
    "connectFailed",
};

StatusWord by_connection_status(std::uint32_t status, bool is_wireless, const std::optional<NetworkProfile>& profile) {
  if (status >= connection_status_words.size()) {
    return {"unknownWithCode", std::to_string(static_cast<std::int32_t>(status))};
  }
  if (status == 2 || status == 9) return category(profile);
  if (is_wireless && (status == 0 || status == 7)) return word("notConnected");
  return word(connection_status_words[status]);
}

StatusWord by_oper_status(std::uint16_t oper_status, bool is_wireless, const std::optional<NetworkProfile>& profile) {
  switch (oper_status) {
    case 1: return category(profile);
    case 2: return word("disconnected");
    case 3: return word("testing");
    case 4: return word("unknown");
    case 5: return word("dormant");
    case 6: return word("hardwareMissing");
    case 7: return word(is_wireless ? "notConnected" : "cableUnplugged");
    default: return {"unknownWithCode", std::to_string(oper_status)};
  }
}

}  // namespace

StatusWord adapter_status_text(std::optional<std::uint32_t> connection_status, std::uint16_t oper_status,
                               bool is_wireless, const std::optional<NetworkProfile>& profile) {
  if (connection_status) return by_connection_status(*connection_status, is_wireless, profile);
  return by_oper_status(oper_status, is_wireless, profile);
}

}  // namespace tarvelix::network
