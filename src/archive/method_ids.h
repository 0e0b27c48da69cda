#pragma once
// The 7z method ids of the coders, as a folder's header stores them.

#include <string_view>

namespace tarvelix::archive::method {

using namespace std::string_view_literals;

inline constexpr auto copy = "\x00"sv;
inline constexpr auto delta = "\x03"sv;
inline constexpr auto arm64 = "\x0A"sv;
inline constexpr auto riscv = "\x0B"sv;
inline constexpr auto lzma2 = "\x21"sv;
inline constexpr auto swap2 = "\x02\x03\x02"sv;
inline constexpr auto swap4 = "\x02\x03\x04"sv;
inline constexpr auto lzma = "\x03\x01\x01"sv;
inline constexpr auto bcj = "\x03\x03\x01\x03"sv;
inline constexpr auto bcj2 = "\x03\x03\x01\x1B"sv;
inline constexpr auto powerpc = "\x03\x03\x02\x05"sv;
inline constexpr auto ia64 = "\x03\x03\x04\x01"sv;
inline constexpr auto arm = "\x03\x03\x05\x01"sv;
inline constexpr auto arm_thumb = "\x03\x03\x07\x01"sv;
inline constexpr auto sparc = "\x03\x03\x08\x05"sv;
inline constexpr auto ppmd = "\x03\x04\x01"sv;
inline constexpr auto deflate = "\x04\x01\x08"sv;
inline constexpr auto deflate64 = "\x04\x01\x09"sv;
inline constexpr auto bzip2 = "\x04\x02\x02"sv;
inline constexpr auto zstd = "\x04\xF7\x11\x01"sv;  // 7-Zip-zstd's
inline constexpr auto aes = "\x06\xF1\x07\x01"sv;

}  // namespace tarvelix::archive::method
