#pragma once
// Decodes a packed 7z header, as 7z writers pack it: one coder, copy, LZMA
// or LZMA2.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::archive {

// Whether decode_packed_header() knows the coder `method_id`.
bool is_header_coder(std::string_view method_id);

// Exactly `unpacked_size` bytes of header from `packed`, or nullopt when the
// coder's properties or data are damaged or give another size. Output grows
// as it is decoded, so a forged size costs nothing.
std::optional<std::string> decode_packed_header(std::string_view method_id, std::string_view properties,
                                                std::string_view packed, std::uint64_t unpacked_size);

}  // namespace tarvelix::archive
