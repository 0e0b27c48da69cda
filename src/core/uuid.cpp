#include "core/uuid.h"

#include <array>
#include <cstdint>

#include "core/digest.h"

namespace tarvelix::core {

std::string new_uuid_v4_hex() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return to_hex_lower(bytes);
}

}  // namespace tarvelix::core
