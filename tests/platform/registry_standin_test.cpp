#include "platform/standin/registry_standin.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::error_code;
using Strings = std::vector<std::string>;

constexpr auto hkcu = RegistryHive::current_user;

RegistryKey machine(std::string path, RegistryView view = RegistryView::default_view) {
  return {RegistryHive::local_machine, std::move(path), view};
}

class RegistryStandinTest : public ::testing::Test {
 protected:
  RegistryStandin registry;
};

TEST_F(RegistryStandinTest, PathsAndValueNamesIgnoreCaseAndKeepTheFirstCase) {
  ASSERT_TRUE(registry.create_key(machine("SOFTWARE\\Vendor\\App")));
  // Vendor exists already under another case, so this adds Other to it; a second VENDOR would show
  // up in the lists below.
  ASSERT_TRUE(registry.create_key(machine("software\\VENDOR\\Other")));
  EXPECT_TRUE(registry.open_key(machine("software\\vendor\\APP"), RegistryAccess::read));
  EXPECT_EQ(registry.list_subkeys(machine("")), Strings{"SOFTWARE"});
  EXPECT_EQ(registry.list_subkeys(machine("Software")), Strings{"Vendor"});
  EXPECT_EQ(registry.list_subkeys(machine("SOFTWARE\\Vendor")), (Strings{"App", "Other"}));

  const auto key = machine("SOFTWARE\\Vendor\\App");
  ASSERT_TRUE(registry.write_value(key, "Port", RegistryValue::dword(1)));
  // PORT finds the value written as Port: the data changes to 2, while the entry keeps its first
  // spelling and stays a single one.
  ASSERT_TRUE(registry.write_value(key, "PORT", RegistryValue::dword(2)));
  EXPECT_EQ(registry.list_values(key), (std::vector<RegistryValueEntry>{{"Port", RegistryValue::dword(2)}}));
  EXPECT_EQ(registry.read_value(key, "port"), RegistryValue::dword(2));
}

TEST_F(RegistryStandinTest, MissingKeyAndMissingValueAreBothFileNotFound) {
  const auto missing = machine("SOFTWARE\\Missing");
  ASSERT_TRUE(registry.create_key(machine("SOFTWARE\\Present")));
  const auto present = machine("SOFTWARE\\Present");

  EXPECT_EQ(error_code(registry.open_key(missing, RegistryAccess::read)), 2u);
  EXPECT_EQ(error_code(registry.read_value(missing, "x")), 2u);
  EXPECT_EQ(error_code(registry.read_value(present, "x")), 2u);
  EXPECT_EQ(error_code(registry.write_value(missing, "x", RegistryValue::dword(1))), 2u);
  EXPECT_EQ(error_code(registry.delete_value(missing, "x")), 2u);
  EXPECT_EQ(error_code(registry.delete_value(present, "x")), 2u);
  EXPECT_EQ(error_code(registry.list_subkeys(missing)), 2u);
  EXPECT_EQ(error_code(registry.list_values(missing)), 2u);
  EXPECT_EQ(error_code(registry.delete_key_tree(missing)), 2u);
  EXPECT_FALSE(registry.open_key(missing, RegistryAccess::read));
}

TEST_F(RegistryStandinTest, BadPathsAndNamesAreRefusedAndCreateNothing) {
  struct Case {
    std::string path;
    std::uint32_t code;
  };
  // Backslashes at the start, at the end or doubled leave an empty name in the path and give 161;
  // the byte 0xFF, which occurs in no valid UTF-8, gives 87.
  for (const auto& [path, code] : {Case{"\\A", 161}, Case{"A\\", 161}, Case{"A\\\\B", 161}, Case{"A\\\xff", 87}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_code(registry.create_key(machine(path))), code);
    EXPECT_EQ(error_code(registry.open_key(machine(path), RegistryAccess::read)), code);
  }
  // The root is still empty: a path is checked whole before a key is made, or the good first part
  // A of a refused path would show here.
  EXPECT_EQ(registry.list_subkeys(machine("")), Strings{});
  EXPECT_EQ(error_code(registry.write_value(machine(""), "\xc3", RegistryValue::dword(1))), 87u);
}

TEST_F(RegistryStandinTest, DefaultValueAndHivesAreSeparate) {
  ASSERT_TRUE(registry.create_key({hkcu, "Software\\App"}));
  ASSERT_TRUE(registry.write_value({hkcu, "Software\\App"}, "", RegistryValue::string("default")));
  EXPECT_EQ(registry.read_value({hkcu, "Software\\App"}, ""), RegistryValue::string("default"));
  EXPECT_EQ(error_code(registry.open_key(machine("Software\\App"), RegistryAccess::read)), 2u);
}

TEST_F(RegistryStandinTest, ThirtyTwoBitViewOfMachineSoftwareIsRedirected) {
  ASSERT_TRUE(registry.create_key(machine("SOFTWARE\\Vendor", RegistryView::bits_32)));
  ASSERT_TRUE(
      registry.write_value(machine("SOFTWARE\\Vendor", RegistryView::bits_32), "Bits", RegistryValue::dword(32)));

  EXPECT_EQ(registry.read_value(machine("SOFTWARE\\WOW6432Node\\Vendor"), "Bits"), RegistryValue::dword(32));
  // The path names WOW6432Node itself, so the 32-bit view leaves it as it is; redirecting it again
  // would look below a second WOW6432Node.
  EXPECT_EQ(registry.read_value(machine("software\\wow6432node\\Vendor", RegistryView::bits_32), "Bits"),
            RegistryValue::dword(32));
  for (const auto view : {RegistryView::default_view, RegistryView::bits_64}) {
    EXPECT_EQ(error_code(registry.open_key(machine("SOFTWARE\\Vendor", view), RegistryAccess::read)), 2u);
  }
  EXPECT_EQ(registry.list_subkeys(machine("SOFTWARE", RegistryView::bits_32)), Strings{"Vendor"});
  EXPECT_EQ(registry.list_subkeys(machine("SOFTWARE")), Strings{"WOW6432Node"});

  // Only HKEY_LOCAL_MACHINE\SOFTWARE is split.
  ASSERT_TRUE(registry.create_key(machine("SYSTEM\\Setup", RegistryView::bits_32)));
  EXPECT_TRUE(registry.open_key(machine("SYSTEM\\Setup"), RegistryAccess::read));
  ASSERT_TRUE(registry.create_key({hkcu, "Software\\App", RegistryView::bits_32}));
  EXPECT_TRUE(registry.open_key({hkcu, "Software\\App"}, RegistryAccess::read));
}

TEST_F(RegistryStandinTest, DeleteTreeRemovesTheKeyAndAllBelowItOnly) {
  // "A\B D" and "A B" start with the text of another key without lying below it. A space sorts
  // before a backslash, so "A\B D" falls between "A\B" and "A\B\C" in plain text order: neither a
  // bare prefix match nor a run of neighbours finds the right keys.
  for (const auto* path : {"A\\B\\C", "A\\B D", "A\\B\\E", "A B"}) {
    ASSERT_TRUE(registry.create_key(machine(path)));
  }
  ASSERT_TRUE(registry.write_value(machine("A\\B\\C"), "v", RegistryValue::dword(1)));

  ASSERT_TRUE(registry.delete_key_tree(machine("a\\b")));
  EXPECT_EQ(registry.list_subkeys(machine("A")), Strings{"B D"});
  EXPECT_EQ(registry.list_subkeys(machine("")), (Strings{"A", "A B"}));
  EXPECT_EQ(error_code(registry.open_key(machine("A\\B\\C"), RegistryAccess::read)), 2u);

  // Made anew, C has no values, so the deletion took v along with the key and nothing of it comes
  // back.
  ASSERT_TRUE(registry.create_key(machine("A\\B\\C")));
  EXPECT_EQ(registry.list_values(machine("A\\B\\C")), std::vector<RegistryValueEntry>{});

  EXPECT_EQ(error_code(registry.delete_key_tree(machine(""))), 5u);
}

TEST_F(RegistryStandinTest, EnumerationOrder) {
  // Plain byte order would give A, C, _c, b, and lower-casing would put _c first; of these,
  // upper-casing alone gives the expected list.
  for (const auto* name : {"b", "_c", "A", "C"}) ASSERT_TRUE(registry.create_key(machine(name)));
  // Windows orders subkeys by their upper-cased names, so "_" follows letters.
  EXPECT_EQ(registry.list_subkeys(machine("")), (Strings{"A", "b", "C", "_c"}));

  const auto key = machine("A");
  for (const auto* name : {"z", "a", "m"}) {
    ASSERT_TRUE(registry.write_value(key, name, RegistryValue::dword(0)));
  }
  // A is the same name as a: the entry takes 9 and keeps its spelling. z is then removed and
  // written again, so the list shows its new 1 rather than 0.
  ASSERT_TRUE(registry.write_value(key, "A", RegistryValue::dword(9)));
  ASSERT_TRUE(registry.delete_value(key, "z"));
  ASSERT_TRUE(registry.write_value(key, "z", RegistryValue::dword(1)));
  EXPECT_EQ(registry.list_values(key),
            (std::vector<RegistryValueEntry>{
                {"a", RegistryValue::dword(9)}, {"m", RegistryValue::dword(0)}, {"z", RegistryValue::dword(1)}}));
}

TEST_F(RegistryStandinTest, ReadOnlyKeyRefusesChanges) {
  const auto locked = machine("SOFTWARE\\Locked");
  ASSERT_TRUE(registry.create_key(locked));
  ASSERT_TRUE(registry.write_value(locked, "v", RegistryValue::dword(1)));
  ASSERT_TRUE(registry.set_key_permissions(locked, KeyPermissions::read_only));

  EXPECT_TRUE(registry.open_key(locked, RegistryAccess::read));
  EXPECT_EQ(registry.read_value(locked, "v"), RegistryValue::dword(1));
  EXPECT_EQ(error_code(registry.open_key(locked, RegistryAccess::write)), 5u);
  EXPECT_EQ(error_code(registry.create_key(locked)), 5u);
  EXPECT_EQ(error_code(registry.write_value(locked, "v", RegistryValue::dword(2))), 5u);
  EXPECT_EQ(error_code(registry.delete_value(locked, "v")), 5u);
  // New would hang below the locked key, so the call is refused, and the empty list next shows
  // that no part of the path was made.
  EXPECT_EQ(error_code(registry.create_key(machine("SOFTWARE\\Locked\\New\\Deeper"))), 5u);
  EXPECT_EQ(registry.list_subkeys(locked), Strings{});
  // SOFTWARE itself was not locked; a read-only key below it is enough to refuse the whole
  // deletion, and v is still there afterwards.
  EXPECT_EQ(error_code(registry.delete_key_tree(machine("SOFTWARE"))), 5u);
  EXPECT_EQ(registry.read_value(locked, "v"), RegistryValue::dword(1));
}

TEST_F(RegistryStandinTest, KeyWithoutPermissionsRefusesEverything) {
  const auto denied = machine("SYSTEM\\Denied");
  ASSERT_TRUE(registry.create_key(machine("SYSTEM\\Denied\\Child")));
  ASSERT_TRUE(registry.set_key_permissions(denied, KeyPermissions::none));

  EXPECT_EQ(error_code(registry.open_key(denied, RegistryAccess::read)), 5u);
  // Denied holds no value v, yet the code is 5 and not 2: permission is checked before the value
  // is looked up.
  EXPECT_EQ(error_code(registry.read_value(denied, "v")), 5u);
  EXPECT_EQ(error_code(registry.list_subkeys(denied)), 5u);
  EXPECT_EQ(error_code(registry.list_values(denied)), 5u);
  // Its subkeys keep their own permissions.
  EXPECT_TRUE(registry.open_key(machine("SYSTEM\\Denied\\Child"), RegistryAccess::write));
  EXPECT_EQ(error_code(registry.set_key_permissions(machine("SYSTEM\\Nope"), KeyPermissions::none)), 2u);
}

TEST_F(RegistryStandinTest, ConcurrentWritersAllLand) {
  ASSERT_TRUE(registry.create_key(machine("K")));
  std::vector<std::jthread> writers;
  for (int thread = 0; thread < 4; ++thread) {
    // thread is captured by value, because the loop changes it while the writers run; the registry
    // is shared by all of them.
    writers.emplace_back([&, thread] {
      for (int i = 0; i < 50; ++i) {
        // Names run from 0-0 to 3-49, none twice, so 4 * 50 = 200 values and as many subkeys must
        // be there, and a lost write shows as a smaller count.
        const std::string name = std::to_string(thread) + "-" + std::to_string(i);
        EXPECT_TRUE(registry.create_key(machine("K\\" + name)));
        EXPECT_TRUE(registry.write_value(machine("K"), name, RegistryValue::dword(i)));
      }
    });
  }
  // Destroying a jthread joins it, so the counts below are taken after the last write.
  writers.clear();
  EXPECT_EQ(registry.list_values(machine("K"))->size(), 200u);
  EXPECT_EQ(registry.list_subkeys(machine("K"))->size(), 200u);
}

}  // namespace
}  // namespace tarvelix::platform::standin
