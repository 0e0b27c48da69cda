#pragma once
// 7z archives forged byte by byte for the reader's tests and benchmarks:
// a header behind a start header with the right CRCs, plain or packed
// (stored as one LZMA2 or copy stream), and headers built to cost a reader
// much for their size.

#include <lzma.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/header_encoding.h"
#include "archive/method_ids.h"

namespace tarvelix::test_support {

inline std::uint32_t crc_of(std::string_view bytes) {
  return lzma_crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

// `packed` then `header`, the start header pointing at the header;
// `header_offset` forges where it points.
inline std::string forged_archive(std::string_view header, std::string_view packed = "",
                                  std::optional<std::uint64_t> header_offset = std::nullopt) {
  archive::HeaderBytes start;
  start.uint64(header_offset.value_or(packed.size()));
  start.uint64(header.size());
  start.uint32(crc_of(header));
  archive::HeaderBytes image;
  image.append(archive::kSignature);
  image.byte(0);
  image.byte(4);
  image.uint32(crc_of(start.bytes()));
  image.append(start.bytes());
  image.append(packed);
  image.append(header);
  return image.bytes();
}

// `header` coded as raw LZMA2 (liblzma's level 1).
inline std::string lzma2_packed(std::string_view header, std::string& properties) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 1);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string packed(lzma_stream_buffer_bound(header.size()), '\0');
  std::size_t size = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(),
                             reinterpret_cast<std::uint8_t*>(packed.data()), &size, packed.size()) != LZMA_OK) {
    throw std::runtime_error("LZMA2 coding failed");
  }
  packed.resize(size);
  std::uint8_t property = 0;
  lzma_properties_encode(&filters[0], &property);
  properties.assign(1, static_cast<char>(property));
  return packed;
}

// An archive whose packed header is `header`, coded with LZMA2 or stored by
// the copy coder, with the header's CRC, after `padding` zero bytes (an
// archive large enough for what its header unpacks to).
inline std::string packed_header_archive(std::string_view header, bool lzma2 = true, std::size_t padding = 0) {
  std::string properties;
  const std::string packed = lzma2 ? lzma2_packed(header, properties) : std::string(header);
  archive::HeaderBytes streams;
  streams.byte(archive::property::encoded_header);
  streams.byte(archive::property::pack_info);
  streams.number(padding);
  streams.number(1);
  streams.byte(archive::property::size);
  streams.number(packed.size());
  streams.byte(archive::property::end);
  streams.byte(archive::property::unpack_info);
  streams.byte(archive::property::folder);
  streams.number(1);
  streams.byte(0);  // not external
  streams.number(1);
  streams.coder(lzma2 ? archive::method::lzma2 : archive::method::copy, properties);
  streams.byte(archive::property::coders_unpack_size);
  streams.number(header.size());
  streams.byte(archive::property::crc);
  streams.byte(1);  // all defined
  streams.uint32(crc_of(header));
  streams.byte(archive::property::end);
  streams.byte(archive::property::end);
  return forged_archive(streams.bytes(), std::string(padding, '\0') + packed);
}

// The start of a plain header's main streams: `packed` streams from the
// first byte after the start header, up to their properties.
inline archive::HeaderBytes packed_streams_start(std::uint64_t packed) {
  archive::HeaderBytes header;
  header.byte(archive::property::header);
  header.byte(archive::property::main_streams_info);
  header.byte(archive::property::pack_info);
  header.number(0);
  header.number(packed);
  return header;
}

// The start of a plain header's main streams at its `folders`, up to the
// first folder's coders.
inline archive::HeaderBytes folders_start(std::uint64_t folders) {
  archive::HeaderBytes header;
  header.byte(archive::property::header);
  header.byte(archive::property::main_streams_info);
  header.byte(archive::property::unpack_info);
  header.byte(archive::property::folder);
  header.number(folders);
  header.byte(0);  // not external
  return header;
}

// The start of a header of `files` entries without content (folders), up
// to their next property.
inline archive::HeaderBytes entries_without_content(std::uint64_t files) {
  archive::HeaderBytes header;
  header.byte(archive::property::header);
  header.byte(archive::property::files_info);
  header.number(files);
  header.byte(archive::property::empty_stream);
  header.number((files + 7) / 8);
  header.bits(std::vector<bool>(files, true));
  return header;
}

// A header of `files` entries without content followed by `properties`
// empty properties of an id no reader needs (7z's padding), and no names:
// a reader that counts the entries' bits again for each property takes
// time in files x properties. The answer is the missing names.
inline std::string costly_header(std::uint64_t files, std::uint64_t properties) {
  constexpr std::uint8_t kPadding = 0x19;
  archive::HeaderBytes header = entries_without_content(files);
  for (std::uint64_t i = 0; i < properties; ++i) {
    header.byte(kPadding);
    header.number(0);
  }
  header.byte(archive::property::end);
  header.byte(archive::property::end);
  return header.bytes();
}

// A header of `files` folders without names: the most entries a header of
// its size can declare.
inline std::string nameless_entries_header(std::uint64_t files) {
  archive::HeaderBytes header = entries_without_content(files);
  header.byte(archive::property::name);
  header.number(1 + 2 * files);
  header.byte(0);  // not external
  header.append(std::string(2 * files, '\0'));
  header.byte(archive::property::end);
  header.byte(archive::property::end);
  return header.bytes();
}

}  // namespace tarvelix::test_support
