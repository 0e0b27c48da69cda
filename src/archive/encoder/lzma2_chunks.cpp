/*
 * Appends LZMA2 chunks to the caller's string, each a control byte, big-endian sizes less one and
 * the payload; no state is kept between calls, so the caller orders the resets.
 */
#include "archive/encoder/lzma2_chunks.h"

namespace tarvelix::archive {
namespace {

constexpr std::uint8_t kStoredWithReset = 0x01;
constexpr std::uint8_t kStored = 0x02;
constexpr std::uint8_t kLzma = 0x80;

void append_byte(std::string& out, std::size_t value) { out.push_back(static_cast<char>(value & 0xFF)); }

}  // namespace

void append_stored(std::string& out, std::string_view data, bool dictionary_reset) {
  for (std::size_t at = 0; at < data.size(); at += kLargestStoredChunk) {
    const std::string_view chunk = data.substr(at, kLargestStoredChunk);
    // The loop yields no empty chunk, so this cannot wrap; a full 65536 bytes becomes 0xFFFF and
    // fits two bytes.
    const std::size_t size_less_one = chunk.size() - 1;
    out.push_back(static_cast<char>(dictionary_reset && at == 0 ? kStoredWithReset : kStored));
    append_byte(out, size_less_one >> 8);
    append_byte(out, size_less_one);
    out += chunk;
  }
}

void append_lzma_chunk(std::string& out, ChunkReset reset, std::uint8_t properties, std::size_t unpacked_size,
                       std::string_view packed) {
  const std::size_t unpacked_less_one = unpacked_size - 1;
  const std::size_t packed_less_one = packed.size() - 1;
  // The low five bits hold the top of the unpacked size: 2 MiB less one gives 0x1F, and more would
  // spill into the reset bits.
  append_byte(out, kLzma | (static_cast<unsigned>(reset) << 5) | (unpacked_less_one >> 16));
  append_byte(out, unpacked_less_one >> 8);
  append_byte(out, unpacked_less_one);
  append_byte(out, packed_less_one >> 8);
  append_byte(out, packed_less_one);
  if (reset >= ChunkReset::properties) out.push_back(static_cast<char>(properties));
  out += packed;
}

}  // namespace tarvelix::archive
