#include "network/adapter_key.h"

#include <gtest/gtest.h>

namespace tarvelix::network {
namespace {

TEST(AdapterKeyFromGuidText, DropsBracesAtTheEndsAndUpperCasesLettersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"{1d5e6a7b-0000-4000-8000-00000000000a}", "1D5E6A7B-0000-4000-8000-00000000000A"},
      {"1D5E6A7B-0000-4000-8000-00000000000A", "1D5E6A7B-0000-4000-8000-00000000000A"},
      // All opening braces at either end go first, then all closing ones,
      // so a closing brace outside an opening one keeps that opening one.
      {"{{abc}}", "ABC"},
      {"}{abc}{", "{ABC"},
      // Inner braces and other characters stay; only a-z change case.
      {"a{b}c", "A{B}C"},
      {"gr\xc3\xbc\xc3\x9f-\xc3\xa9", "GR\xc3\xbc\xc3\x9f-\xc3\xa9"},
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(adapter_key_from_guid_text(text), key) << text;
}

}  // namespace
}  // namespace tarvelix::network
