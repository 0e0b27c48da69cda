#pragma once
// Byte-exact PACK body codec. All integers are unsigned big-endian; the
// length prefix of a frame is the RPC call's business, not the codec's.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "softether/pack.h"

namespace tarvelix::softether {

// Largest body that is sent or accepted (512 MiB).
inline constexpr std::size_t kPackMaxSize = 0x20000000;

// Fails with "SoftEther PACK element '<name>' has no values", "... mixed
// value types" or "SoftEther PACK exceeds max size".
std::expected<Bytes, std::string> encode_pack(const SoftEtherPack& pack, std::size_t max_size = kPackMaxSize);

// Never trusts an announced count: lists grow as values arrive, so a forged
// count fails with "unexpected end of SoftEther PACK" instead of allocating.
std::expected<SoftEtherPack, std::string> decode_pack(std::span<const std::uint8_t> body);

}  // namespace tarvelix::softether
