#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using test_support::error_code;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

const RegistryKey app_key{RegistryHive::local_machine, "SOFTWARE\\Vendor\\App"};

class RegistryMachineFileTest : public ::testing::Test {
 protected:
  std::filesystem::path machine_file() const { return folder.path() / "machine.json"; }

  // For tests in which the file has to load. It reports the error itself and returns null, so the
  // caller has to assert the pointer before using it.
  std::shared_ptr<RegistryStandin> open() {
    auto file = MachineFile::open(machine_file());
    EXPECT_TRUE(file) << file.error();
    if (!file) return nullptr;
    auto registry = RegistryStandin::open(*file);
    EXPECT_TRUE(registry) << registry.error();
    return registry ? *registry : nullptr;
  }

  // For texts that may be refused: the error comes back to the caller, whether it arose in reading
  // the file or in reading its registry section.
  std::expected<std::shared_ptr<RegistryStandin>, std::string> open_text(std::string_view text) {
    write_file(machine_file(), text);
    auto file = MachineFile::open(machine_file());
    if (!file) return std::unexpected(file.error());
    return RegistryStandin::open(*file);
  }

  TempFolder folder;
};

TEST_F(RegistryMachineFileTest, EveryValueSurvivesSaveAndReloadByteForByte) {
  write_file(machine_file(), "{}");
  // The empty string in the middle is the hard case, since in multi-string data it looks like the
  // end of the list. The euro sign after it must not be lost.
  const std::vector<std::string> texts{"a", "", "\xe2\x82\xac"};
  // Mixes well-formed values with bytes that don't fit their type, as a real registry accepts
  // both. Strings are UTF-16 with the low byte first: {'a', 0, 0} ends in half a character, and
  // {0x00, 0xD8} is the unpaired surrogate D800, which has no valid UTF-8 form.
  const std::vector<RegistryValueEntry> values{
      {"", RegistryValue::string("default")},
      {"sz", RegistryValue::string("text with \xc3\xa9 and \xf0\x9f\x98\x80")},
      {"sz inner nul", RegistryValue::string(std::string("a\0b", 3))},
      {"sz two nuls", {RegistryType::sz, {'a', 0, 0, 0}}},
      {"sz no nul", {RegistryType::sz, {'a', 0}}},
      {"sz odd", {RegistryType::sz, {'a', 0, 0}}},
      {"sz lone surrogate", {RegistryType::sz, {0x00, 0xD8, 0, 0}}},
      {"expand", RegistryValue::expand_string("%SystemRoot%\\x")},
      {"multi", RegistryValue::multi_string(texts)},
      {"multi empty", RegistryValue::multi_string(std::vector<std::string>{})},
      {"multi no end", {RegistryType::multi_sz, {'a', 0, 0, 0, 'b', 0}}},
      {"dword", RegistryValue::dword(4294967295u)},
      {"dword short", {RegistryType::dword, {1, 2, 3}}},
      {"big endian", RegistryValue::dword_big_endian(9930)},
      {"qword", RegistryValue::qword(18446744073709551615u)},
      {"binary", RegistryValue::binary({0x00, 0xFF, 0x10})},
      {"binary empty", RegistryValue::binary({})},
      {"none", {RegistryType::none, {}}},
      {"unnamed type", {static_cast<RegistryType>(42), {7}}},
  };
  {
    // The block ends this registry's pointer before the reload, so the values found afterwards can
    // only come from the file.
    const auto registry = open();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->create_key(app_key));
    for (const auto& [name, value] : values) ASSERT_TRUE(registry->write_value(app_key, name, value));
    ASSERT_TRUE(registry->create_key({RegistryHive::current_user, "Software\\Locked"}));
    ASSERT_TRUE(
        registry->set_key_permissions({RegistryHive::current_user, "Software\\Locked"}, KeyPermissions::read_only));
  }
  const auto reloaded = open();
  ASSERT_TRUE(reloaded);
  // Compares names, types and raw bytes, and the order of the values as well.
  EXPECT_EQ(reloaded->list_values(app_key), values);
  // The key is spelled in other case than when it was made. Denied access therefore shows that the
  // permission was saved and that the lookup ignores case.
  EXPECT_EQ(
      error_code(reloaded->write_value({RegistryHive::current_user, "software\\locked"}, "v", RegistryValue::dword(1))),
      5u);
}

TEST_F(RegistryMachineFileTest, FileIsReadableAndKeepsOtherSections) {
  // The registry has no use for this section, but saving must carry it over unchanged.
  write_file(machine_file(), R"({"services": {"kept": true}})");
  const auto registry = open();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(registry->create_key(app_key));
  ASSERT_TRUE(registry->create_key({RegistryHive::local_machine, "SOFTWARE\\Vendor\\Empty"}));
  ASSERT_TRUE(registry->write_value(app_key, "Guid", RegistryValue::string("abc")));
  ASSERT_TRUE(registry->write_value(app_key, "Port", RegistryValue::dword(9930)));
  // Two bytes are no complete REG_DWORD, so the value cannot be written as a number and goes into
  // the file as hex digits.
  ASSERT_TRUE(registry->write_value(app_key, "Short", {RegistryType::dword, {1, 2}}));
  ASSERT_TRUE(registry->write_value(app_key, "Blob", RegistryValue::binary({0x0A, 0xBC})));

  const auto saved = Json::parse(read_file(machine_file()));
  // SOFTWARE and SOFTWARE\Vendor are not listed, because the paths below imply them. An empty key
  // without subkeys has to be listed or it would be lost, and a hive appears even when it holds
  // nothing.
  EXPECT_EQ(saved, Json::parse(R"({
    "services": {"kept": true},
    "registry": {
      "HKEY_LOCAL_MACHINE": {
        "SOFTWARE\\Vendor\\App": {"values": {
          "Guid": {"type": "REG_SZ", "data": "abc"},
          "Port": {"type": "REG_DWORD", "data": 9930},
          "Short": {"type": "REG_DWORD", "hex": "0102"},
          "Blob": {"type": "REG_BINARY", "hex": "0abc"}}},
        "SOFTWARE\\Vendor\\Empty": {}
      },
      "HKEY_CURRENT_USER": {}
    }})"));
  EXPECT_EQ(registry->to_json(), saved["registry"]);
}

TEST_F(RegistryMachineFileTest, ReadableFormsLoad) {
  const auto registry = open_text(R"({"registry": {
    "HKEY_LOCAL_MACHINE": {
      "SOFTWARE\\Parent": {"permissions": "read_only"},
      "SOFTWARE\\Parent\\Child": {"values": {
        "List": {"type": "REG_MULTI_SZ", "data": ["x", "y"]},
        "Big": {"type": "REG_DWORD_BIG_ENDIAN", "data": 9930},
        "Raw": {"type": 5, "hex": "000026CA"},
        "Q": {"type": "REG_QWORD", "data": 1}}}}}})");
  ASSERT_TRUE(registry) << registry.error();
  const RegistryKey child{RegistryHive::local_machine, "SOFTWARE\\Parent\\Child"};
  const std::vector<std::string> list{"x", "y"};
  EXPECT_EQ((*registry)->read_value(child, "List"), RegistryValue::multi_string(list));
  EXPECT_EQ((*registry)->read_value(child, "Big"), RegistryValue::dword_big_endian(9930));
  // Type 5 is the number of REG_DWORD_BIG_ENDIAN, and the bytes 00 00 26 CA read high byte first
  // are 0x26CA = 9930, the same value as Big. Upper-case digits are accepted although saving
  // writes lower case.
  EXPECT_EQ((*registry)->read_value(child, "Raw"), RegistryValue::dword_big_endian(9930));
  EXPECT_EQ((*registry)->read_value(child, "Q"), RegistryValue::qword(1));
  // The read-only parent refuses a new subkey, yet Child beneath it was loaded: permissions don't
  // stand in the way of loading.
  EXPECT_EQ(error_code((*registry)->create_key({RegistryHive::local_machine, "SOFTWARE\\Parent\\New"})), 5u);
}

TEST_F(RegistryMachineFileTest, BadContentIsRefusedWithItsPlaceAndTheFileIsKept) {
  struct Case {
    std::string registry;
    std::string error;
  };
  // Each message leads from the hive to the key, the value and the field as far as the fault is
  // known. The raw text A\\\\B is A\\B once JSON is read, with an empty name between the
  // backslashes. 4294967296 is one more than 32 bits can hold, and A and a are the same key.
  const std::vector<Case> cases{
      {R"({"HKEY_USERS": {}})", "unknown variant `HKEY_USERS`, expected `HKEY_LOCAL_MACHINE` or `HKEY_CURRENT_USER`"},
      {R"({"HKEY_LOCAL_MACHINE": []})", "HKEY_LOCAL_MACHINE: invalid type: sequence, expected a map of keys by path"},
      {R"({"HKEY_LOCAL_MACHINE": {"A\\\\B": {}}})", "HKEY_LOCAL_MACHINE\\A\\\\B: the path has an empty key name"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {}, "a": {}}})", "HKEY_LOCAL_MACHINE\\a: the key is listed more than once"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"permission": "none"}}})",
       "HKEY_LOCAL_MACHINE\\A: unknown field `permission`, expected `values` or `permissions`"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"permissions": "write"}}})",
       "HKEY_LOCAL_MACHINE\\A: `permissions`: unknown variant `write`, expected one of `full`, `read_only`, `none`"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_DWORD", "data": 4294967296}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `data`: invalid value: integer `4294967296`, expected u32"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_DWORD", "data": -1}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `data`: invalid value: integer `-1`, expected u32"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_WORD", "data": 1}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `type`: invalid value: string \"REG_WORD\", expected a type name such as "
       "`REG_SZ` or a type number"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_BINARY", "data": "00"}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `data`: REG_BINARY data is written as `hex`"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_BINARY", "hex": "abc"}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `hex`: invalid value: string \"abc\", expected hexadecimal digit pairs"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_BINARY", "hex": "zz"}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `hex`: invalid value: string \"zz\", expected hexadecimal digit pairs"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_SZ", "data": "x", "hex": ""}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": a value needs exactly one of `data` and `hex`"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"v": {"type": "REG_MULTI_SZ", "data": ["x", 1]}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\": `data`: invalid type: integer `1`, expected a string"},
      {R"({"HKEY_LOCAL_MACHINE": {"A": {"values": {"V": {"type": "REG_NONE", "hex": ""}, "v": {"type": "REG_NONE", "hex": ""}}}}})",
       "HKEY_LOCAL_MACHINE\\A: value \"v\" is listed more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    const std::string text = R"({"registry": )" + c.registry + "}";
    const auto registry = open_text(text);
    ASSERT_FALSE(registry);
    EXPECT_NE(registry.error().find(c.error), std::string::npos) << registry.error();
    // The message must also name the file, so that whoever edits it by hand knows where to look.
    EXPECT_NE(registry.error().find(machine_file().string()), std::string::npos);
    // Loading must not write anything: the refused text stays there byte for byte to be corrected.
    EXPECT_EQ(read_file(machine_file()), text);
  }
}

TEST_F(RegistryMachineFileTest, UnreadableFilesAreRefused) {
  // Nothing has been written to the path yet; a missing file is an error and not an empty machine.
  EXPECT_FALSE(MachineFile::open(machine_file()));
  // The first two texts are not complete JSON. The last two are valid JSON but not an object,
  // which the sections need around them.
  for (const auto* text : {"", "{", "[]", "null"}) {
    write_file(machine_file(), text);
    const auto file = MachineFile::open(machine_file());
    ASSERT_FALSE(file) << text;
    EXPECT_NE(file.error().find(machine_file().string()), std::string::npos);
  }
}

// Each change writes only the keys it touched; the file must still be the
// whole registry written afresh, above all where a change makes a parent
// left out (it holds nothing but subkeys) or brings it back.
TEST_F(RegistryMachineFileTest, EachChangeLeavesTheFileTheWholeRegistryWouldWrite) {
  // The file starts out on a single line with a section that is not the registry's, so the first
  // change must also bring in the usual layout and keep that section.
  write_file(machine_file(), R"({"before": [1, {"x": "y"}], "registry": {"HKEY_CURRENT_USER": {"Keep": {}}}})");
  const auto registry = open();
  ASSERT_TRUE(registry);
  const auto key = [](std::string path) { return RegistryKey{RegistryHive::local_machine, std::move(path)}; };
  // An empty path means the hive's own key, which can hold values like other keys.
  const auto root = RegistryKey{RegistryHive::current_user, ""};
  using Step = std::function<std::expected<void, WindowsError>()>;
  // The steps build on each other, so their order matters. At first only A\B\C is listed, as A and
  // A\B hold nothing but subkeys. A is listed while it has its value and left out again when that
  // is erased. Once C and D are deleted, A\B is empty and has to come back. A B sorts between A
  // and A\B, because a space comes before a backslash.
  const std::vector<std::pair<std::string, Step>> steps{
      {"a deep key under new parents", [&] { return registry->create_key(key("A\\B\\C")); }},
      {"a value on a left-out parent", [&] { return registry->write_value(key("A"), "v", RegistryValue::dword(1)); }},
      {"a key that sorts among the descendants", [&] { return registry->create_key(key("A B")); }},
      {"a sibling below the parent", [&] { return registry->create_key(key("a\\b\\D")); }},
      {"the last value of the parent erased", [&] { return registry->delete_value(key("A"), "v"); }},
      {"one of two subkeys deleted", [&] { return registry->delete_key_tree(key("A\\B\\C")); }},
      {"the last subkey deleted", [&] { return registry->delete_key_tree(key("A\\B\\D")); }},
      {"a key made read-only", [&] { return registry->set_key_permissions(key("A B"), KeyPermissions::read_only); }},
      {"a key beyond ASCII", [&] { return registry->create_key(key("\u00c4\\\u00e9")); }},
      {"a value beyond ASCII",
       [&] { return registry->write_value(key("\u00c4\\\u00e9"), "\u00fc", RegistryValue::string("\u2013")); }},
      {"a value on the hive's own key", [&] { return registry->write_value(root, "top", RegistryValue::string("t")); }},
      {"a tree with its subtree deleted", [&] { return registry->delete_key_tree(key("A")); }},
      {"the hive's own value erased", [&] { return registry->delete_value(root, "top"); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    // A failed step ends the test, since the steps after it count on the state it should have
    // left.
    ASSERT_TRUE(step());
    // The expected file is built from the registry in memory, independently of how the change was
    // saved.
    const Json whole = {{"before", Json::parse(R"([1, {"x": "y"}])")}, {"registry", registry->to_json()}};
    // The text is compared, not the parsed content, so the order of the keys, the indent of two
    // and the final line break count too.
    EXPECT_EQ(read_file(machine_file()), whole.dump(2) + "\n");
  }
}

TEST_F(RegistryMachineFileTest, ChangeThatCannotBeSavedIsUndone) {
  write_file(machine_file(), "{}");
  const auto registry = open();
  ASSERT_TRUE(registry);
  // This change is still saved normally, so there is a key both in memory and in the file for the
  // failing changes to work on.
  ASSERT_TRUE(registry->create_key(app_key));
  // A folder in the file's place makes the replacing rename fail.
  std::filesystem::remove(machine_file());
  std::filesystem::create_directory(machine_file());

  // 1016 is the Windows code for a failed registry read or write.
  EXPECT_EQ(error_code(registry->write_value(app_key, "v", RegistryValue::dword(1))), 1016u);
  // Not found is the right answer here: the value had to be taken out of memory again when saving
  // failed, or memory and file would disagree.
  EXPECT_EQ(error_code(registry->read_value(app_key, "v")), 2u);
  EXPECT_EQ(error_code(registry->delete_key_tree(app_key)), 1016u);
  // The key opens, so the failed deletion was undone as well.
  EXPECT_TRUE(registry->open_key(app_key, RegistryAccess::read));
  // A change starts from what the file holds now: one that cannot be read
  // fails every change, also one that would save nothing.
  EXPECT_EQ(error_code(registry->create_key(app_key)), 1016u);
}

}  // namespace
}  // namespace tarvelix::platform::standin
