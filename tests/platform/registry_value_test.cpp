/*
 * Checks that the builders of registry values lay out their bytes as Windows stores them, and that
 * type names and type numbers lead to each other where they are known.
 */
#include "platform/windows/registry_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarvelix::platform {
namespace {

TEST(RegistryValueTest, BuildersGiveWindowsDataLayout) {
  struct Case {
    const char* what;
    RegistryValue value;
    RegistryType type;
    RegistryData data;
  };
  const std::vector<std::string> ab{"a", "b"};
  const std::vector<std::string> none;
  // Text becomes UTF-16, low byte first, with a closing zero unit. A character past 0xFFFF takes a
  // surrogate pair, here D83D DE00, and a byte that is not UTF-8 becomes U+FFFD. A list closes
  // each string and then itself, so an empty list is a single zero unit. 9930 is 0x26CA, stored
  // high byte first.
  const std::vector<Case> cases{
      {"string", RegistryValue::string("A\xc3\xa9"), RegistryType::sz, {'A', 0, 0xE9, 0, 0, 0}},
      {"astral", RegistryValue::string("\xf0\x9f\x98\x80"), RegistryType::sz, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
      {"bad utf-8", RegistryValue::string("\xff"), RegistryType::sz, {0xFD, 0xFF, 0, 0}},
      {"expand", RegistryValue::expand_string("%X%"), RegistryType::expand_sz, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {"multi", RegistryValue::multi_string(ab), RegistryType::multi_sz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"empty multi", RegistryValue::multi_string(none), RegistryType::multi_sz, {0, 0}},
      {"dword", RegistryValue::dword(0x01020304), RegistryType::dword, {4, 3, 2, 1}},
      {"big endian", RegistryValue::dword_big_endian(9930), RegistryType::dword_big_endian, {0, 0, 0x26, 0xCA}},
      {"qword", RegistryValue::qword(0x0102030405060708), RegistryType::qword, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"binary", RegistryValue::binary({0x0A, 0x0B}), RegistryType::binary, {0x0A, 0x0B}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.type, c.type);
    EXPECT_EQ(c.value.data, c.data);
  }
}

TEST(RegistryValueTest, TypeNamesRoundTrip) {
  EXPECT_EQ(registry_type_name(RegistryType::dword_big_endian), "REG_DWORD_BIG_ENDIAN");
  EXPECT_EQ(registry_type_from_name("REG_MULTI_SZ"), RegistryType::multi_sz);
  // An unknown number has no name, and a name in lower case is not recognised: both answer nullopt
  // rather than a default.
  EXPECT_EQ(registry_type_name(static_cast<RegistryType>(42)), std::nullopt);
  EXPECT_EQ(registry_type_from_name("reg_sz"), std::nullopt);
}

}  // namespace
}  // namespace tarvelix::platform
