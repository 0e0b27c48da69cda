#include "platform/standin/host_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

const RegistryKey cryptography{RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Cryptography", RegistryView::bits_64};
// Both hives are empty, so a MachineGuid found after opening this default can only have come from
// the seeding.
constexpr std::string_view minimal_machine_file =
    R"({"registry": {"HKEY_LOCAL_MACHINE": {}, "HKEY_CURRENT_USER": {}}})";

// The machine's registry, the part that the first run seeds.
std::expected<std::shared_ptr<standin::RegistryStandin>, std::string> open_host_registry(
    const HostRegistrySettings& settings) {
  // The error text is passed on unchanged, because the tests compare its exact wording.
  auto machine = open_host_machine(settings, nullptr);
  if (!machine) return std::unexpected(machine.error());
  return machine->registry;
}

TEST(MachineGuidTest, ComesFromTheMachineIdInWindowsForm) {
  // The trailing newline is dropped, the digits become lower case, and dashes split them into
  // groups of 8, 4, 4, 4 and 12.
  EXPECT_EQ(machine_guid_from_machine_id("3D1219C7C4C5404AAA1F6D2A48ADFDA4\n"), "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  // In order: nothing, a bare newline, 31 digits, 33 digits, an id that already has its dashes,
  // and 32 characters ending in a "g".
  for (const auto* bad : {"", "\n", "3d1219c7c4c5404aaa1f6d2a48adfda", "3d1219c7c4c5404aaa1f6d2a48adfda4a",
                          "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfdag"}) {
    SCOPED_TRACE(bad);
    const auto guid = machine_guid_from_machine_id(bad);
    ASSERT_FALSE(guid);
    EXPECT_EQ(guid.error(), "the machine id is not 32 hexadecimal digits");
  }
}

// GoogleTest builds a new fixture for each test, so a test starts with a valid machine id and
// without the app folder or a machine file. A test that needs an existing machine file has to make
// its folders first.
class HostRegistryTest : public ::testing::Test {
 protected:
  // The mixed case and the newline are there on purpose: the expected GUID is all lower case.
  HostRegistryTest() { write_file(machine_id(), "0123456789abcdef0123456789ABCDEF\n"); }

  std::filesystem::path machine_id() const { return folder.path() / "machine-id"; }
  std::filesystem::path machine_file() const { return folder.path() / "app" / "tarvelix" / "machine.json"; }
  HostRegistrySettings settings() const {
    return {
        .machine_file = machine_file(), .default_machine_file = minimal_machine_file, .machine_id_file = machine_id()};
  }

  TempFolder folder;
};

TEST_F(HostRegistryTest, FirstRunCopiesTheDefaultAndSeedsTheMachineGuid) {
  const auto registry = open_host_registry(settings());
  ASSERT_TRUE(registry) << registry.error();
  const auto guid = RegistryValue::string("01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ((*registry)->read_value(cryptography, "MachineGuid"), guid);
  // The minimal default lacks this key, and the seeding does not add it. Code 2 is the Windows
  // error for a file or key that is not found.
  EXPECT_EQ(
      error_code((*registry)->open_key({RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"},
                                       RegistryAccess::read)),
      2u);

  // The seeded value was saved: a later run keeps it even with another id.
  write_file(machine_id(), "ffffffffffffffffffffffffffffffff");
  const auto again = open_host_registry(settings());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->read_value(cryptography, "MachineGuid"), guid);
}

TEST_F(HostRegistryTest, GuidOfTheMachineFileIsKeptAndNeedsNoMachineId) {
  std::filesystem::create_directories(machine_file().parent_path());
  // "given" does not have the form of a GUID, which shows that a value already present is kept as
  // it stands.
  const std::string text = R"({"registry": {"HKEY_LOCAL_MACHINE": {
      "SOFTWARE\\Microsoft\\Cryptography": {"values": {
        "MachineGuid": {"type": "REG_SZ", "data": "given"}}}}}})";
  write_file(machine_file(), text);
  // With the id file gone, this open can succeed only if the id is not needed when the value
  // exists.
  std::filesystem::remove(machine_id());

  const auto registry = open_host_registry(settings());
  ASSERT_TRUE(registry) << registry.error();
  EXPECT_EQ((*registry)->read_value(cryptography, "MachineGuid"), RegistryValue::string("given"));
  // The text is compared byte for byte, so even saving the same content in another layout would
  // fail here.
  EXPECT_EQ(read_file(machine_file()), text);
}

TEST_F(HostRegistryTest, UnusableMachineIdIsAClearError) {
  // The second round starts with the machine file that the first one left. It fails in the same
  // way, so a copied default without a GUID does not pass for a seeded one.
  for (const auto* content : {"", "not an id"}) {
    SCOPED_TRACE(content);
    write_file(machine_id(), content);
    const auto registry = open_host_registry(settings());
    ASSERT_FALSE(registry);
    EXPECT_NE(registry.error().find("cannot seed the machine GUID from " + machine_id().string()), std::string::npos)
        << registry.error();
    // The default is already on disk when the seeding fails, and it stays there without a GUID.
    EXPECT_EQ(read_file(machine_file()), minimal_machine_file);
  }
  std::filesystem::remove(machine_id());
  EXPECT_FALSE(open_host_registry(settings()));
}

TEST_F(HostRegistryTest, BrokenMachineFileIsNeitherUsedNorReplaced) {
  std::filesystem::create_directories(machine_file().parent_path());
  const std::string file = "machine file " + machine_file().string();
  // Three stages of refusal: text that does not parse, valid JSON whose top level is an array, and
  // nesting of 200,000 arrays against a limit of 128 levels.
  const std::pair<std::string, std::string> cases[] = {
      {"{ broken", file +
                       " is not JSON: [json.exception.parse_error.101] parse error at line 1, column 3: syntax "
                       "error while parsing object key - invalid literal; last read: '{ b'; expected string literal"},
      {"[]", file + " is not a JSON object"},
      // Read without a limit, the registry's walk of this would overflow the stack.
      {R"({"registry":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
       file + " is not JSON: nested deeper than 128 levels"},
  };
  for (const auto& [content, error] : cases) {
    write_file(machine_file(), content);
    const auto registry = open_host_registry(settings());
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error(), error);
    EXPECT_EQ(read_file(machine_file()), content);
  }
}

// Uses lstat, so a symbolic link would be reported itself and not its target. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky. If the call fails, the
// test is marked as failed and the zeroed struct yields mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(HostRegistryTest, WhatItMakesIsOurUsersOnlyAndFoldersItFindsAreLeftAlone) {
  // The folder gets a mode wider than 0700 first, so that any tightening of a folder that already
  // existed would show.
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const auto registry = open_host_registry(settings());
  ASSERT_TRUE(registry) << registry.error();
  EXPECT_EQ(mode_of(folder.path()), 0755u);
  EXPECT_EQ(mode_of(folder.path() / "app"), 0700u);
  EXPECT_EQ(mode_of(machine_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(machine_file()), 0600u);

  // A file of a wider mode, as an earlier build left it, is replaced by a private one.
  std::filesystem::permissions(machine_file(), std::filesystem::perms(0644));
  ASSERT_TRUE((*registry)->create_key({RegistryHive::current_user, "Software\\Tarvelix", RegistryView::bits_64}));
  EXPECT_EQ(mode_of(machine_file()), 0600u);
}

}  // namespace
}  // namespace tarvelix::platform
