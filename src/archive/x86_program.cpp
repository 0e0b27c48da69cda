#include "archive/x86_program.h"

#include <algorithm>
#include <cstdint>

#include "archive/encoder/hashing.h"
#include "archive/encoder/long_repeats.h"

namespace tarvelix::archive {
namespace {

constexpr std::uint16_t kElf386 = 3;
constexpr std::uint16_t kElfX86_64 = 62;
constexpr std::uint16_t kPe386 = 0x014C;
constexpr std::uint16_t kPeAmd64 = 0x8664;
// Measured with liblzma at the writer's level on /usr/bin/ls (151 KB) and
// /usr/bin/gdb (10 MB) followed by a part of themselves: filtered they came
// out 0.99x and 0.96x of their size unfiltered with a fifth of the file
// copied, 1.03x and 1.02x with a third, 1.06x and 1.05x with a half.
constexpr double kMostCopiedShare = 0.25;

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

// The bytes that start the calls and jumps the filter rewrites.
std::size_t calls_and_jumps(std::string_view bytes) {
  std::size_t count = 0;
  for (const char c : bytes) count += (static_cast<unsigned char>(c) & 0xFE) == 0xE8;
  return count;
}

// The share of the calls and jumps of `file` that lie in long stretches
// seen before in it, further back than a long stretch (a run of one byte
// comes back from just before; the filter leaves it as it is). Data copied
// (a program's tables) holds few; code copied holds its share.
double copied_calls_share(std::string_view file) {
  SampledStretches stretches(file, kLongStretch);
  std::size_t copied = 0;
  std::size_t covered = 0;  // the end of the last copy or run
  for (std::size_t at = 0; at + 4 <= file.size(); ++at) {
    const std::uint32_t four = load32(file.data() + at);
    if (at < covered || !is_sample(hash16(four))) continue;
    const auto seen = stretches.same_stretch(at);
    if (!seen) continue;
    const Copy copy = whole_copy(file, *seen, at, covered);
    if (copy.distance >= kLongStretch) copied += calls_and_jumps(file.substr(copy.begin, copy.end - copy.begin));
    covered = copy.end;
  }
  return static_cast<double>(copied) / static_cast<double>(std::max<std::size_t>(1, calls_and_jumps(file)));
}

}  // namespace

bool x86_filter_pays(std::string_view file) {
  return is_x86_program(file) && copied_calls_share(file) <= kMostCopiedShare;
}

bool is_x86_program(std::string_view start) { return is_x86_elf(start) || is_x86_pe(start); }

}  // namespace tarvelix::archive
