// The read-only overlay of one registry key over a base registry.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/standin/registry_overlay.h"
#include "platform/standin/registry_standin.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

constexpr RegistryHive hklm = RegistryHive::local_machine;
// Subkey paths in the tests are built from this path, so a question to the overlay and one to the
// base name the same key.
const RegistryKey kRoot{hklm, "SYSTEM\\Hardware\\Live"};

// Joins a base registry, filled in SetUp, and an overlay that asks provide() for the tree under
// kRoot. googletest builds a new fixture for each test, so a test starts with calls at 0 and the
// same base contents.
struct Overlay : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(base->create_key({hklm, "SYSTEM\\Hardware\\Stored"}));
    ASSERT_TRUE(base->write_value({hklm, "SYSTEM\\Hardware\\Stored"}, "Kept", RegistryValue::dword(1)));
    // The base's own copy of the overlaid key is hidden.
    ASSERT_TRUE(base->create_key({hklm, "SYSTEM\\Hardware\\Live\\Stale"}));
  }

  // A fresh tree on each call, with as many subkeys as calls so far.
  RegistryTree provide() {
    // Counting before the tree is built gives the first tree one subkey, 0000, and the third tree
    // 0000, 0001 and 0002. The subkeys a test sees thus tell how often the provider has run.
    ++calls;
    RegistryTree tree;
    for (int i = 0; i < calls; ++i) {
      const auto key = resolve_key({hklm, kRoot.path + "\\000" + std::to_string(i)});
      EXPECT_TRUE(tree.create(*key));
      EXPECT_TRUE(tree.write(*key, "Index", RegistryValue::dword(static_cast<std::uint32_t>(i))));
    }
    return tree;
  }

  // Members are initialised in the order they stand here: base has to come before overlay, whose
  // initialiser reads it.
  std::shared_ptr<RegistryStandin> base = std::make_shared<RegistryStandin>();
  int calls = 0;
  RegistryOverlay overlay{base, kRoot, [this] { return provide(); }};
};

TEST_F(Overlay, TheOverlaidKeyIsReadAfreshFromTheProviderAndFoundWithoutRegardToCase) {
  EXPECT_EQ(overlay.list_subkeys(kRoot), (std::vector<std::string>{"0000"}));
  EXPECT_EQ(overlay.list_subkeys({hklm, "system\\HARDWARE\\live"}), (std::vector<std::string>{"0000", "0001"}));
  // The third question to the overlay gets a tree with 0000 to 0002; a tree kept from the call
  // before would hold just 0000 and 0001 and miss this key.
  EXPECT_EQ(overlay.read_value({hklm, kRoot.path + "\\0002"}, "Index"), RegistryValue::dword(2));
  EXPECT_EQ(overlay.list_values({hklm, kRoot.path + "\\0000"})->size(), 1u);
  EXPECT_TRUE(overlay.open_key({hklm, kRoot.path + "\\0001"}, RegistryAccess::read));
  // SetUp made Stale in the base, so a lookup that fell through to the base would find it.
  EXPECT_EQ(overlay.open_key({hklm, kRoot.path + "\\Stale"}, RegistryAccess::read).error(),
            windows_errors::file_not_found);
  EXPECT_EQ(overlay.read_value({hklm, kRoot.path + "\\0000"}, "Missing").error(), windows_errors::file_not_found);
}

TEST_F(Overlay, TheOverlaidKeyRefusesChangesAndWritingAccess) {
  const RegistryKey sub{hklm, kRoot.path + "\\0000"};
  EXPECT_EQ(overlay.open_key(sub, RegistryAccess::write).error(), windows_errors::access_denied);
  EXPECT_EQ(overlay.create_key({hklm, kRoot.path + "\\New"}).error(), windows_errors::access_denied);
  EXPECT_EQ(overlay.write_value(sub, "Index", RegistryValue::dword(9)).error(), windows_errors::access_denied);
  EXPECT_EQ(overlay.delete_value(sub, "Index").error(), windows_errors::access_denied);
  EXPECT_EQ(overlay.delete_key_tree(kRoot).error(), windows_errors::access_denied);
  // Stale still opens in the base, which shows that the refused delete_key_tree above did not
  // reach it.
  EXPECT_TRUE(base->open_key({hklm, kRoot.path + "\\Stale"}, RegistryAccess::read));
}

TEST_F(Overlay, AnAbsorbingOverlayTakesValuesOnExistingKeysWithoutKeepingThem) {
  RegistryOverlay absorbing{base, kRoot, [this] { return provide(); }, OverlayWrites::absorbed};
  const RegistryKey sub{hklm, kRoot.path + "\\0000"};
  EXPECT_TRUE(absorbing.open_key(sub, RegistryAccess::write));
  EXPECT_TRUE(absorbing.write_value(sub, "Index", RegistryValue::dword(9)));
  // provide() gives 0000 an Index of 0 in each tree, so 0 here means that the 9 just written was
  // accepted and dropped.
  EXPECT_EQ(absorbing.read_value(sub, "Index"), RegistryValue::dword(0));
  EXPECT_EQ(absorbing.open_key({hklm, kRoot.path + "\\Missing"}, RegistryAccess::write).error(),
            windows_errors::file_not_found);
  EXPECT_EQ(absorbing.write_value({hklm, kRoot.path + "\\Missing"}, "Index", RegistryValue::dword(9)).error(),
            windows_errors::file_not_found);
  // Keys and values are neither made nor removed, and the base is untouched.
  EXPECT_EQ(absorbing.create_key({hklm, kRoot.path + "\\New"}).error(), windows_errors::access_denied);
  EXPECT_EQ(absorbing.delete_value(sub, "Index").error(), windows_errors::access_denied);
  EXPECT_EQ(absorbing.delete_key_tree(sub).error(), windows_errors::access_denied);
  // 0000 exists in the provider's trees and not in the base, where the absorbed write has left no
  // key behind.
  EXPECT_EQ(base->read_value(sub, "Index").error(), windows_errors::file_not_found);
}

TEST_F(Overlay, OtherKeysAreTheBases) {
  const RegistryKey stored{hklm, "SYSTEM\\Hardware\\Stored"};
  EXPECT_EQ(overlay.read_value(stored, "Kept"), RegistryValue::dword(1));
  ASSERT_TRUE(overlay.write_value(stored, "Added", RegistryValue::dword(2)));
  EXPECT_EQ(base->read_value(stored, "Added"), RegistryValue::dword(2));
  // A sibling whose name merely starts with the overlaid key's name.
  ASSERT_TRUE(overlay.create_key({hklm, "SYSTEM\\Hardware\\LiveOn"}));
  EXPECT_TRUE(base->open_key({hklm, "SYSTEM\\Hardware\\LiveOn"}, RegistryAccess::read));
  // Reading, writing and creating keys outside kRoot built no tree: the provider was not asked at
  // all.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tarvelix::platform::standin
