#include "network/adapter_guid.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/utf8.h"
#include "network/adapter_addresses.h"
#include "network/adapter_key.h"

namespace tarvelix::network {
namespace {

std::string not_found(std::string_view name) { return "network adapter `" + std::string(name) + "` not found"; }

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)core::next_code_point(text, pos);
  return count;
}

// The 32 digits, most significant first, in the GUID's field layout.
std::expected<platform::Guid, std::string> guid_value(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != '-') digits += c;
  }
  const std::string invalid = "invalid adapter guid `" + text + "`";
  if (code_points(digits) != 32) return std::unexpected(invalid);
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto digit = hex_digit(digits[i]);
    if (!digit) return std::unexpected(invalid + ": invalid digit found in string");
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | *digit);
  }
  platform::Guid guid;
  guid.data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < guid.data4.size(); ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

}  // namespace

std::expected<AdapterGuid, std::string> find_adapter_guid_by_name(const platform::IpHelper& ip_helper,
                                                                  std::string_view name) {
  const auto call = call_adapter_addresses(ip_helper);
  if (call.result == platform::windows_errors::no_data.code) return std::unexpected(not_found(name));
  if (call.result != platform::windows_errors::success.code) {
    return std::unexpected("GetAdaptersAddresses failed: " + std::to_string(call.result));
  }
  for (const auto& adapter : call.adapters) {
    if (adapter.friendly_name != name || !adapter.adapter_name) continue;
    if (const auto bad = core::utf8_error_text(*adapter.adapter_name)) {
      return std::unexpected("adapter guid is not utf-8: " + *bad);
    }
    std::string text = adapter_key_from_guid_text(*adapter.adapter_name);
    auto value = guid_value(text);
    if (!value) return std::unexpected(value.error());
    return AdapterGuid{std::move(text), *value};
  }
  return std::unexpected(not_found(name));
}

}  // namespace tarvelix::network
