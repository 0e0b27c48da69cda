/*
 * Decodes a hexadecimal key and owns its bytes until they are wiped. Decoding goes through a stack
 * buffer that is zeroed on both ways out once digits have been read, and the ProbeKey keeps its
 * own heap copy, wiped by its destructor.
 */
#include "network_quality/probe_key.h"

#include <algorithm>
#include <array>
#include <optional>

#include <openssl/crypto.h>

namespace tarvelix::network_quality {
namespace {

// UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
  // Repeats until a full pass removes nothing, because the table is tried in a fixed order. For a
  // space, a tab and then digits, the first pass removes the space, the second the tab, and the
  // third ends the loop.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

std::optional<std::uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

void zero_secret(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

ProbeKey::ProbeKey(std::span<const std::uint8_t> bytes)
    : data_(std::make_unique<std::uint8_t[]>(bytes.size())), size_(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), data_.get());
}

// The emptied source holds no pointer, so its destructor skips the wipe and its bytes() is an
// empty span.
ProbeKey::ProbeKey(ProbeKey&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }

ProbeKey::~ProbeKey() {
  // The destructor body runs before data_ is released, so the memory is still owned while it is
  // overwritten.
  if (data_) zero_secret({data_.get(), size_});
}

std::expected<ProbeKey, ProbeError> decode_probe_key(std::string_view text) {
  const ProbeError invalid{error_code::kInvalidKey, kInvalidKeyMessage};
  const std::string_view digits = trim_white_space(text);
  // Two digits make one byte, so 32 to 128 digits give 16 to 64 bytes, and the upper limit keeps
  // the writes below inside the buffer.
  if (digits.size() % 2 != 0 || digits.size() < 32 || digits.size() > 128) return std::unexpected(invalid);

  std::array<std::uint8_t, 64> buffer{};
  const std::size_t size = digits.size() / 2;
  for (std::size_t i = 0; i < size; ++i) {
    const auto high = hex_value(digits[2 * i]);
    const auto low = hex_value(digits[2 * i + 1]);
    if (!high || !low) {
      zero_secret(buffer);
      return std::unexpected(invalid);
    }
    // The digits "4f" become 4 << 4 | 15, which is 0x4F.
    buffer[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  ProbeKey key(std::span<const std::uint8_t>(buffer.data(), size));
  zero_secret(buffer);
  return key;
}

}  // namespace tarvelix::network_quality
