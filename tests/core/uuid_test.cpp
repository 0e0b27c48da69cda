/*
 * Checks the form of generated dashless UUIDs and that 200 in a row differ.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvelix::core {
namespace {

TEST(Uuid, Version4InLowerHexWithoutDashes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4_hex();
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // Groups of 8, 4, 4, 4 and 12 digits put the version at index 12, the variant at 16.
    EXPECT_EQ(id[12], '4') << id;                                          // version
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // variant
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace tarvelix::core
