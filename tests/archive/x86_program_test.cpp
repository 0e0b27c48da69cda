// Which files go through the x86 filter: x86 programs by their headers,
// but not those made mostly of copies of themselves.

#include "archive/x86_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace tarvelix::archive {
namespace {

std::string elf(char data, std::uint16_t machine) {
  std::string header = std::string(
                           "\x7F"
                           "ELF\x02",
                           5) +
                       data + std::string(58, '\0');
  header[18] = static_cast<char>(machine & 0xFF);
  header[19] = static_cast<char>(machine >> 8);
  return header;
}

// A DOS header whose PE header starts at `at`.
std::string pe(std::uint32_t at, std::uint16_t machine, std::size_t size = 512) {
  std::string file(size, '\0');
  file.replace(0, 2, "MZ");
  for (int i = 0; i < 4; ++i) file[0x3C + i] = static_cast<char>(at >> (8 * i));
  if (std::uint64_t{at} + 6 <= size) {
    file.replace(at, 4, std::string("PE\0\0", 4));
    file[at + 4] = static_cast<char>(machine & 0xFF);
    file[at + 5] = static_cast<char>(machine >> 8);
  }
  return file;
}

TEST(X86Program, OnlyX86ElfAndPeHeadersAreFiltered) {
  struct Case {
    const char* what;
    std::string start;
    bool x86;
  } cases[] = {
      {"ELF x86-64", elf(1, 62), true},
      {"ELF i386", elf(1, 3), true},
      {"ELF ARM64", elf(1, 183), false},
      {"ELF big-endian with 62 read the wrong way", elf(2, 62), false},
      {"ELF cut short before its machine", elf(1, 62).substr(0, 19), false},
      {"PE AMD64", pe(0x80, 0x8664), true},
      {"PE i386", pe(0x80, 0x014C), true},
      {"PE ARM64", pe(0x80, 0xAA64), false},
      {"PE header past the first block's end", pe(0x1000, 0x8664), false},
      {"PE header offset near the top of its range", pe(0xFFFFFFFE, 0x8664), false},
      {"DOS header alone", pe(0x80, 0x8664).substr(0, 0x40), false},
      {"text", std::string(200, 'a'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_x86_program(c.start), c.x86);
  }
}

// A copy of code has other absolute call targets once filtered: the filter
// breaks up the copies that make up most of a file.
TEST(X86Program, TheFilterPaysUnlessMostOfTheProgramIsCopies) {
  // An ELF header, then code-like bytes: a call every 16 bytes or so.
  std::mt19937 random(70);
  std::string program = elf(1, 62);
  while (program.size() < (256 << 10)) {
    program += random() % 16 == 0 ? '\xE8' : static_cast<char>(random() % 256);
  }
  const auto repeated = [&](std::size_t size) {
    std::string file;
    while (file.size() < size) file += program;
    return file.substr(0, size);
  };
  struct Case {
    const char* what;
    std::string file;
    bool pays;
  } cases[] = {
      {"a program", program, true},
      {"a program and a fifth of it again", repeated(program.size() * 6 / 5), true},
      {"a program padded with as many zeros", program + std::string(program.size(), '\0'), true},
      {"a program and half of it again", repeated(program.size() * 3 / 2), false},
      {"a program four times over", repeated(4 * program.size()), false},
      {"text four times over", std::string(4 * program.size(), 'a'), false},
  };
  ASSERT_TRUE(is_x86_program(program));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(x86_filter_pays(c.file), c.pays);
  }
}

}  // namespace
}  // namespace tarvelix::archive
