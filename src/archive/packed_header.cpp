#include "archive/packed_header.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tarvelix::archive {
namespace {

constexpr std::string_view kCopy{"\x00", 1};
constexpr std::string_view kLzma{"\x03\x01\x01", 3};
constexpr std::string_view kLzma2{"\x21", 1};
constexpr std::size_t kUnpackStep = 1 << 16;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

struct StreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

}  // namespace

bool is_header_coder(std::string_view method_id) {
  return method_id == kCopy || method_id == kLzma || method_id == kLzma2;
}

std::optional<std::string> decode_packed_header(std::string_view method_id, std::string_view properties,
                                                std::string_view packed, std::uint64_t unpacked_size) {
  if (method_id == kCopy) {
    if (packed.size() != unpacked_size) return std::nullopt;
    return std::string(packed);
  }
  lzma_filter filters[2] = {{method_id == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, bytes_of(properties), properties.size()) != LZMA_OK) {
    return std::nullopt;
  }
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // The dictionary need not be larger than the header: distances stay inside it.
  options->dict_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(unpacked_size, LZMA_DICT_SIZE_MIN)));
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&stream, filters);
  std::free(options);
  if (started != LZMA_OK) return std::nullopt;
  const std::unique_ptr<lzma_stream, StreamEnd> guard(&stream);
  stream.next_in = bytes_of(packed);
  stream.avail_in = packed.size();
  std::string header;
  while (header.size() < unpacked_size) {
    const std::size_t done = header.size();
    header.resize(done + std::min<std::uint64_t>(kUnpackStep, unpacked_size - done));
    stream.next_out = reinterpret_cast<std::uint8_t*>(header.data() + done);
    stream.avail_out = header.size() - done;
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    header.resize(header.size() - stream.avail_out);
    if (result == LZMA_STREAM_END || header.size() == unpacked_size) break;
    if (result != LZMA_OK || header.size() == done) return std::nullopt;
  }
  if (header.size() != unpacked_size) return std::nullopt;
  return header;
}

}  // namespace tarvelix::archive
