#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::core {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: whole groups of four, padding only at the end, nothing outside the
// alphabet, no stray bits after the last byte. The error text says what is wrong.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tarvelix::core
