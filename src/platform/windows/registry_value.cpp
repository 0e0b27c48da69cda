/*
 * Turns text and numbers into the raw bytes of a registry value, and string bytes back into text.
 * The RegistryValue factories pair a type number with data: text passes through utf8_to_utf16 and
 * utf16le_bytes and gains a terminator, numbers pass through little_endian, and binary keeps its
 * bytes as given. The type lookups search one table in both directions.
 */
#include "platform/windows/registry_value.h"

#include <array>
#include <utility>

#include "platform/windows/utf16.h"

namespace tarvelix::platform {
namespace {

// Names compare exactly, so "reg_sz" finds nothing. A type number outside this table has no name
// but can still be stored in a RegistryValue.
constexpr std::array<std::pair<RegistryType, std::string_view>, 8> type_names{{
    {RegistryType::none, "REG_NONE"},
    {RegistryType::sz, "REG_SZ"},
    {RegistryType::expand_sz, "REG_EXPAND_SZ"},
    {RegistryType::binary, "REG_BINARY"},
    {RegistryType::dword, "REG_DWORD"},
    {RegistryType::dword_big_endian, "REG_DWORD_BIG_ENDIAN"},
    {RegistryType::multi_sz, "REG_MULTI_SZ"},
    {RegistryType::qword, "REG_QWORD"},
}};

// Little-endian, as Windows stores it.
RegistryData utf16le_bytes(std::u16string_view text) {
  RegistryData data;
  data.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Shifting and masking give the same bytes on any host: U+20AC becomes AC 20.
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return data;
}

RegistryData terminated_utf16le(std::string_view text) {
  RegistryData data = utf16le_bytes(utf8_to_utf16(text));
  // Two zero bytes make one UTF-16 NUL, so empty text still yields two bytes of data.
  data.insert(data.end(), {0, 0});
  return data;
}

// Least significant byte first.
RegistryData little_endian(std::uint64_t number, std::size_t size) {
  RegistryData data(size);
  for (auto& byte : data) {
    byte = static_cast<std::uint8_t>(number);
    number >>= 8;
  }
  return data;
}

}  // namespace

std::optional<std::string_view> registry_type_name(RegistryType type) {
  for (const auto& [known, name] : type_names) {
    if (known == type) return name;
  }
  return std::nullopt;
}

std::optional<RegistryType> registry_type_from_name(std::string_view name) {
  for (const auto& [type, known] : type_names) {
    if (known == name) return type;
  }
  return std::nullopt;
}

RegistryValue RegistryValue::string(std::string_view text) { return {RegistryType::sz, terminated_utf16le(text)}; }

RegistryValue RegistryValue::expand_string(std::string_view text) {
  return {RegistryType::expand_sz, terminated_utf16le(text)};
}

RegistryValue RegistryValue::multi_string(std::span<const std::string> texts) {
  RegistryData data;
  for (const auto& text : texts) {
    const RegistryData one = terminated_utf16le(text);
    data.insert(data.end(), one.begin(), one.end());
  }
  // The list {"a", "b"} ends as 61 00 00 00 62 00 00 00 00 00.
  data.insert(data.end(), {0, 0});
  return {RegistryType::multi_sz, std::move(data)};
}

RegistryValue RegistryValue::dword(std::uint32_t number) { return {RegistryType::dword, little_endian(number, 4)}; }

RegistryValue RegistryValue::dword_big_endian(std::uint32_t number) {
  RegistryData data = little_endian(number, 4);
  // Reversing 04 03 02 01, the little-endian form of 0x01020304, gives 01 02 03 04.
  return {RegistryType::dword_big_endian, {data.rbegin(), data.rend()}};
}

RegistryValue RegistryValue::qword(std::uint64_t number) { return {RegistryType::qword, little_endian(number, 8)}; }

RegistryValue RegistryValue::binary(RegistryData bytes) { return {RegistryType::binary, std::move(bytes)}; }

std::string registry_data_text(const RegistryData& data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  // Testing i + 1 rather than size() - 1 keeps empty data from wrapping the unsigned size.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return utf16_to_utf8_lossy(units);
}

}  // namespace tarvelix::platform
