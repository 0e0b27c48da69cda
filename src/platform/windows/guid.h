#pragma once
// A GUID as Windows calls hand it over: a 32-bit, two 16-bit fields and
// eight bytes, so that each reader writes the text form it needs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
};

// Upper-case hexadecimal, 8-4-4-4-12, no braces; each field zero-padded.
std::string guid_text(const Guid& guid);
// That form in either case, with or without one pair of braces.
std::optional<Guid> guid_from_text(std::string_view text);

}  // namespace tarvelix::platform
