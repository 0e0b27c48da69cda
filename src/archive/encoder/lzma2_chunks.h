#pragma once
// LZMA2's chunks as the writer puts them end to end: stored chunks of at
// most 64 KiB, and LZMA chunks of at most 2 MiB unpacked and 64 KiB packed,
// each with a control byte that says what the decoder resets first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelix::archive {

inline constexpr std::size_t kLargestStoredChunk = std::size_t{1} << 16;
inline constexpr std::size_t kLargestPackedChunk = std::size_t{1} << 16;
inline constexpr std::size_t kLargestUnpackedChunk = std::size_t{1} << 21;

// What an LZMA chunk resets before it is decoded; each includes the ones before.
enum class ChunkReset : std::uint8_t { nothing = 0, properties = 2, dictionary = 3 };

// `data` in stored chunks; with `dictionary_reset` the first one resets
// the decoder's dictionary (as a stream's first chunk must).
void append_stored(std::string& out, std::string_view data, bool dictionary_reset);

// One LZMA chunk of `packed` range-coded bytes that unpack to
// `unpacked_size` bytes, with `properties` where the reset names them.
void append_lzma_chunk(std::string& out, ChunkReset reset, std::uint8_t properties, std::size_t unpacked_size,
                       std::string_view packed);

}  // namespace tarvelix::archive
