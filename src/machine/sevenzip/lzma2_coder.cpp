/*
 * Drives liblzma's raw LZMA2 encoder over one content at a time. begin prepares the encoder and
 * clears the totals, code takes the content in pieces, and finish flushes the rest and returns the
 * sizes, CRC and property byte. code and finish both go through run, which empties the encoder
 * into the caller's output by way of a fixed buffer.
 */
#include "machine/sevenzip/lzma2_coder.h"

#include <algorithm>
#include <array>

namespace tarvelix::machine::sevenzip {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 16;
constexpr std::uint32_t kSmallestDictionary = 1 << 12;

platform::WindowsError coder_error(lzma_ret result) {
  return result == LZMA_MEM_ERROR || result == LZMA_MEMLIMIT_ERROR ? platform::windows_errors::not_enough_memory
                                                                   : platform::windows_errors::invalid_data;
}

// The preset's dictionary, or the smallest power of two that holds the content.
std::uint32_t dictionary_for(std::uint64_t size, std::uint32_t preset) {
  // A size of 5000 doubles 4096 once to 8192, and a size of 0 stays at 4096. A hint below the real
  // size costs compression, not correctness.
  std::uint32_t dictionary = kSmallestDictionary;
  while (dictionary < preset && dictionary < size) dictionary <<= 1;
  return dictionary;
}

}  // namespace

Lzma2Coder::Lzma2Coder() = default;
// Frees the encoder's memory, which stays with stream_ between contents because begin sets up the
// same stream again.
Lzma2Coder::~Lzma2Coder() { lzma_end(&stream_); }

std::expected<void, platform::WindowsError> Lzma2Coder::begin(std::uint64_t size_hint) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT);
  options.dict_size = dictionary_for(size_hint, options.dict_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Must come before the properties are encoded into it; it also restarts the CRC and both sizes
  // at 0.
  coded_ = {};
  if (const auto result = lzma_raw_encoder(&stream_, filters); result != LZMA_OK) {
    return std::unexpected(coder_error(result));
  }
  if (const auto result = lzma_properties_encode(filters, &coded_.properties); result != LZMA_OK) {
    return std::unexpected(coder_error(result));
  }
  return {};
}

std::expected<void, platform::WindowsError> Lzma2Coder::code(std::string_view content, const Output& out) {
  // Passing the previous value continues the CRC, so the result is that of the whole uncompressed
  // content however it was cut into pieces.
  coded_.crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), coded_.crc);
  coded_.unpacked_size += content.size();
  stream_.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
  stream_.avail_in = content.size();
  return run(LZMA_RUN, out);
}

std::expected<CodedStream, platform::WindowsError> Lzma2Coder::finish(const Output& out) {
  // Every earlier code call that succeeded used up its input, so only what the encoder still holds
  // is left to flush.
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  if (auto finished = run(LZMA_FINISH, out); !finished) return std::unexpected(finished.error());
  return coded_;
}

std::expected<void, platform::WindowsError> Lzma2Coder::run(lzma_action action, const Output& out) {
  std::array<std::uint8_t, kOutputBuffer> buffer;
  while (true) {
    stream_.next_out = buffer.data();
    stream_.avail_out = buffer.size();
    const auto result = lzma_code(&stream_, action);
    if (result != LZMA_OK && result != LZMA_STREAM_END) return std::unexpected(coder_error(result));
    const std::size_t produced = buffer.size() - stream_.avail_out;
    if (produced > 0) {
      coded_.packed_size += produced;
      // The view points into the local buffer, which the next pass overwrites, so the output has
      // to use the bytes before it returns.
      if (auto written = out({reinterpret_cast<const char*>(buffer.data()), produced}); !written) return written;
    }
    // Only LZMA_FINISH gets here. A finish therefore keeps looping, even after a partly filled
    // buffer, until the encoder reports the end.
    if (result == LZMA_STREAM_END) return {};
    // LZMA_RUN is done once the input is taken and the output did not fill.
    if (action == LZMA_RUN && stream_.avail_in == 0 && stream_.avail_out != 0) return {};
  }
}

}  // namespace tarvelix::machine::sevenzip
