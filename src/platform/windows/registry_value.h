#pragma once
// A registry value as Windows keeps it: a type number and raw data bytes.
// The raw form is kept (not a decoded text or number) because callers judge
// the stored bytes themselves: a DWORD of the wrong size, a big-endian DWORD,
// string data without or with extra terminators, odd byte counts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::platform {

// Windows' value type numbers; other numbers are valid values of the type too.
enum class RegistryType : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  dword_big_endian = 5,
  multi_sz = 7,
  qword = 11,
};

// "REG_SZ", ...; nullopt for a type number without a name above.
std::optional<std::string_view> registry_type_name(RegistryType type);
std::optional<RegistryType> registry_type_from_name(std::string_view name);

using RegistryData = std::vector<std::uint8_t>;

struct RegistryValue {
  RegistryType type = RegistryType::none;
  RegistryData data;

  // String data are UTF-16LE with the terminating NUL that Windows stores.
  static RegistryValue string(std::string_view text);
  static RegistryValue expand_string(std::string_view text);
  // Each string with its NUL, then one more NUL; the empty list is one NUL.
  static RegistryValue multi_string(std::span<const std::string> texts);
  static RegistryValue dword(std::uint32_t number);
  static RegistryValue dword_big_endian(std::uint32_t number);
  static RegistryValue qword(std::uint64_t number);
  static RegistryValue binary(RegistryData bytes);

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// String data as a reader sees it: UTF-16LE units (a trailing odd byte
// ignored) without the trailing NULs, unpaired surrogates as U+FFFD. NULs
// inside stay.
std::string registry_data_text(const RegistryData& data);

}  // namespace tarvelix::platform
