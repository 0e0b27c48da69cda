// Tables for random reads, asked for in large pages.

#include "platform/large_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvelix::platform {
namespace {

// The flags the kernel keeps for the mapping that holds `address`, from
// /proc/self/smaps ("hg": large pages asked for).
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    // A mapping begins with a line such as "7f00-8000 rw-p", two hex numbers joined by a dash, and
    // the lines up to the next such line describe it. "AnonHugePages:" reads as the number A
    // followed by n where the dash should be, so it starts no mapping.
    if (std::istringstream range(line); range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      // The text keeps the space before the first flag and gains one after the last, so " hg " is
      // found at any position.
      return line.substr(8) + " ";
    }
  }
  return "";
}

TEST(LargeTables, TablesOfALargePageOrMoreAreAskedForInLargePages) {
  const struct Case {
    std::size_t size;
    bool large;
  } cases[] = {{kLargePage + 1, true}, {3 * kLargePage, true}, {kLargePage - 1, false}, {64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    void* table = allocate_table(c.size);
    ASSERT_NE(table, nullptr);
    // Writing the full size shows that small tables, too, can be used to their last byte.
    std::memset(table, 0x5A, c.size);
    EXPECT_EQ(static_cast<unsigned char*>(table)[c.size - 1], 0x5A);
    if (c.large) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % kLargePage, 0u);
      EXPECT_NE(mapping_flags(table).find(" hg "), std::string::npos) << mapping_flags(table);
    }
    release_table(table);
  }
  // Releasing null has to be accepted.
  release_table(nullptr);
}

}  // namespace
}  // namespace tarvelix::platform
