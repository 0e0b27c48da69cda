#pragma once
// A raw LZMA2 stream through liblzma's decoder, as the archive's readers take it.

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelix::archive {

// The stream decoded under a dictionary of `dictionary` bytes, or what the
// decoder said.
inline std::string raw_lzma2_decoded(std::string_view stream, std::uint32_t dictionary, std::size_t size) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 0);
  options.dict_size = dictionary;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream decoder = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_decoder(&decoder, filters), LZMA_OK);
  std::string out(size + 1, '\0');
  decoder.next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  decoder.avail_in = stream.size();
  decoder.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  decoder.avail_out = out.size();
  const lzma_ret result = lzma_code(&decoder, LZMA_FINISH);
  out.resize(out.size() - decoder.avail_out);
  lzma_end(&decoder);
  return result == LZMA_STREAM_END ? out : "decoder said " + std::to_string(result);
}

}  // namespace tarvelix::archive
