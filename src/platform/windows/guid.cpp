#include "platform/windows/guid.h"

#include "core/ascii.h"

namespace tarvelix::platform {
namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

void append_hex(std::string& text, std::uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += hex_digits[(value >> shift) & 0xF];
}

std::optional<std::uint64_t> hex_field(std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!core::is_ascii_hex_digit(c)) return std::nullopt;
    const char upper = core::ascii_upper(c);
    value = value << 4 | static_cast<std::uint64_t>(hex_digits.find(upper));
  }
  return value;
}

}  // namespace

std::string guid_text(const Guid& guid) {
  std::string text;
  append_hex(text, guid.data1, 8);
  text += '-';
  append_hex(text, guid.data2, 4);
  text += '-';
  append_hex(text, guid.data3, 4);
  text += '-';
  for (std::size_t i = 0; i < guid.data4.size(); ++i) {
    if (i == 2) text += '-';
    append_hex(text, guid.data4[i], 2);
  }
  return text;
}

std::optional<Guid> guid_from_text(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  const auto data1 = hex_field(text.substr(0, 8));
  const auto data2 = hex_field(text.substr(9, 4));
  const auto data3 = hex_field(text.substr(14, 4));
  if (!data1 || !data2 || !data3) return std::nullopt;
  Guid guid{static_cast<std::uint32_t>(*data1), static_cast<std::uint16_t>(*data2), static_cast<std::uint16_t>(*data3)};
  for (std::size_t i = 0; i < guid.data4.size(); ++i) {
    const std::size_t at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
    const auto byte = hex_field(text.substr(at, 2));
    if (!byte) return std::nullopt;
    guid.data4[i] = static_cast<std::uint8_t>(*byte);
  }
  return guid;
}

}  // namespace tarvelix::platform
