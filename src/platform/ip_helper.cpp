/*
 * Models the buffer-size answer of the adapter list and formats network addresses and masks. The
 * size is summed from rounded parts for each adapter, and the answer compares that sum with the
 * caller's buffer before handing over the list.
 */
#include "platform/ip_helper.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/windows/utf16.h"

namespace tarvelix::platform {
namespace {

constexpr std::uint32_t adapter_record_size = 448;

// Rounds up to a multiple of 8: 9 bytes give 16, while 8 stay 8.
constexpr std::uint32_t rounded(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + 7) / 8 * 8); }

std::uint32_t wide_text_size(const std::string& text) {
  // The terminator counts too, so an empty text still takes 8 bytes.
  return rounded((utf8_to_utf16(text).size() + 1) * sizeof(char16_t));
}

}  // namespace

std::uint32_t adapter_addresses_size(const std::vector<IpAdapterAddresses>& adapters) {
  std::uint32_t size = 0;
  for (const auto& adapter : adapters) {
    size += adapter_record_size + wide_text_size(adapter.description) + wide_text_size(adapter.friendly_name);
    if (adapter.adapter_name) size += rounded(adapter.adapter_name->size() + 1);
  }
  return size;
}

std::string ipv4_text(const std::array<std::uint8_t, 4>& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

std::array<std::uint8_t, 4> prefix_mask(std::uint8_t prefix_length) {
  std::array<std::uint8_t, 4> mask{};
  // The limit of 32 keeps bit / 8 inside the four bytes.
  for (std::uint8_t bit = 0; bit < prefix_length && bit < 32; ++bit) {
    // Bits fill from the highest down: length 20 sets four bits of the third byte, giving
    // 255.255.240.0.
    mask[bit / 8] = static_cast<std::uint8_t>(mask[bit / 8] | (0x80 >> (bit % 8)));
  }
  return mask;
}

std::string physical_address_text(std::span<const std::uint8_t> address) {
  std::string text;
  for (const auto byte : address) {
    if (!text.empty()) text += ':';
    // Two digits and snprintf's terminator.
    std::array<char, 3> pair{};
    std::snprintf(pair.data(), pair.size(), "%02X", static_cast<unsigned>(byte));
    text += pair.data();
  }
  return text;
}

AdapterAddressesCall answer_adapter_addresses(std::vector<IpAdapterAddresses> adapters, std::uint32_t buffer_size) {
  if (adapters.empty()) return {.result = windows_errors::no_data.code};
  const auto needed = adapter_addresses_size(adapters);
  if (buffer_size < needed) return {.result = windows_errors::buffer_overflow.code, .size_needed = needed};
  return {.adapters = std::move(adapters)};
}

}  // namespace tarvelix::platform
