#include "archive/x86_program.h"

#include <cstdint>

namespace tarvelix::archive {
namespace {

constexpr std::uint16_t kElf386 = 3;
constexpr std::uint16_t kElfX86_64 = 62;
constexpr std::uint16_t kPe386 = 0x014C;
constexpr std::uint16_t kPeAmd64 = 0x8664;

std::uint16_t little16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

std::uint32_t little32(std::string_view bytes, std::size_t at) {
  return little16(bytes, at) | std::uint32_t{little16(bytes, at + 2)} << 16;
}

bool is_x86_elf(std::string_view start) {
  // The identification (little-endian data at byte 5), then the machine at 18.
  if (start.size() < 20 ||
      !start.starts_with("\x7F"
                         "ELF") ||
      start[5] != 1)
    return false;
  const std::uint16_t machine = little16(start, 18);
  return machine == kElf386 || machine == kElfX86_64;
}

bool is_x86_pe(std::string_view start) {
  // The DOS header's offset of the PE header at 0x3C; the machine follows its signature.
  if (start.size() < 0x40 || !start.starts_with("MZ")) return false;
  const std::uint32_t header = little32(start, 0x3C);
  if (header > start.size() - 6 || start.substr(header, 4) != std::string_view("PE\0\0", 4)) return false;
  const std::uint16_t machine = little16(start, header + 4);
  return machine == kPe386 || machine == kPeAmd64;
}

}  // namespace

bool is_x86_program(std::string_view start) { return is_x86_elf(start) || is_x86_pe(start); }

}  // namespace tarvelix::archive
