// The registry value commands through the in-process host, as the page
// calls them: exact answers, the stand-in registry they leave, and their
// operation records.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "support/eventually.h"
#include "support/host_harness.h"

namespace tarvelix::app {
namespace {

using core::Json;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::WindowsError;
using platform::standin::RegistryStandin;
using test_support::Host;
using test_support::HostOptions;

// The same path is used in both hives, so that a test can tell which hive a command chose.
constexpr const char* kKey = "Software\\Tarvelix\\Probe";

RegistryKey user(std::string path = kKey) { return {RegistryHive::current_user, std::move(path)}; }
RegistryKey machine(std::string path = kKey) { return {RegistryHive::local_machine, std::move(path)}; }

// String data exactly as given, UTF-16LE code units.
RegistryValue raw_string(platform::RegistryType type, std::u16string_view units, bool odd_byte = false) {
  // Each unit goes low byte first, so "a" becomes 61 00. Nothing is added at the end, neither a
  // terminator nor padding, which lets a test store data that is not well formed.
  RegistryValue value{type, {}};
  for (const char16_t unit : units)
    value.data.insert(value.data.end(), {std::uint8_t(unit & 0xFF), std::uint8_t(unit >> 8)});
  // Half a code unit: "ab" then takes five bytes.
  if (odd_byte) value.data.push_back(0x41);
  return value;
}

// The key has to exist before its value is written; creating a key that is already there succeeds,
// so several values can be put under one. A failed ASSERT leaves only this helper, not the test
// that called it.
void put(RegistryStandin& registry, const RegistryKey& key, std::string_view name, const RegistryValue& value) {
  ASSERT_TRUE(registry.create_key(key));
  ASSERT_TRUE(registry.write_value(key, name, value));
}

// The error id stays null in tests that do not start telemetry; the recording test passes the id
// from the answer.
Json registry_failure(const std::string& original, const Json& error_id = nullptr) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", error_id}}}};
}

// Takes the value as JSON, not as a number of 32 bits, so that a test can also send one out of
// range, such as -1.
Json dword(std::string name, Json value) {
  return {{"type", "dword"}, {"name", std::move(name)}, {"value", std::move(value)}};
}
// The text is passed on unchecked, so that odd lengths and wrong digits reach the command.
Json binary(std::string name, std::string hex) {
  return {{"type", "binary"}, {"name", std::move(name)}, {"value", std::move(hex)}};
}
Json write_args(std::string hive, std::string path, Json values) {
  return {{"hive", std::move(hive)}, {"path", std::move(path)}, {"values", std::move(values)}};
}

// Fails setting the value `refused`, as a value Windows will not take.
class RefusingRegistry final : public platform::Registry {
 public:
  // Shares ownership of the wrapped registry, so values that pass through are really stored and
  // can be read back.
  RefusingRegistry(std::shared_ptr<platform::Registry> inner, std::string refused)
      : inner_(std::move(inner)), refused_(std::move(refused)) {}

  std::expected<void, WindowsError> open_key(const RegistryKey& key, platform::RegistryAccess access) const override {
    return inner_->open_key(key, access);
  }
  std::expected<void, WindowsError> create_key(const RegistryKey& key) override { return inner_->create_key(key); }
  std::expected<void, WindowsError> delete_key_tree(const RegistryKey& key) override {
    return inner_->delete_key_tree(key);
  }
  std::expected<std::vector<std::string>, WindowsError> list_subkeys(const RegistryKey& key) const override {
    return inner_->list_subkeys(key);
  }
  std::expected<std::vector<platform::RegistryValueEntry>, WindowsError> list_values(
      const RegistryKey& key) const override {
    return inner_->list_values(key);
  }
  std::expected<RegistryValue, WindowsError> read_value(const RegistryKey& key, std::string_view name) const override {
    return inner_->read_value(key, name);
  }
  std::expected<void, WindowsError> write_value(const RegistryKey& key, std::string_view name,
                                                const RegistryValue& value) override {
    // Refused before the inner registry is reached, so nothing of this value is stored. The name
    // is compared with its letter case.
    if (name == refused_) return std::unexpected(platform::windows_errors::access_denied);
    return inner_->write_value(key, name, value);
  }
  std::expected<void, WindowsError> delete_value(const RegistryKey& key, std::string_view name) override {
    return inner_->delete_value(key, name);
  }

 private:
  std::shared_ptr<platform::Registry> inner_;
  std::string refused_;
};

// The operation's own members of a stored record.
logstore::RecordJson details(const logstore::RecordJson& record) {
  // The members are stored as JSON text inside a string, so they need a second parse.
  return logstore::RecordJson::parse(record["details_json"].get<std::string>());
}

class RegistryCommandsTest : public ::testing::Test {
 protected:
  // The registry that the host's commands work on, reached directly, so a test can prepare and
  // check it without relying on another command.
  RegistryStandin& registry() { return *host.standins().registry; }

  // GoogleTest builds a new fixture for each test, so each starts with its own host and sees no
  // values of the others.
  Host host;
};

// Covers the edges of the input: the largest 32-bit number, which is stored as four FF bytes, hex
// digits in mixed case, empty data, and one name given twice.
TEST_F(RegistryCommandsTest, WritesDwordAndBinaryValuesIntoTheNamedHive) {
  EXPECT_EQ(host.call("native_registry_write_values",
                      write_args("HKCU", kKey,
                                 {dword("Max", 4294967295U), binary("Blob", "0A0b"), binary("Empty", ""),
                                  dword("Twice", 1), dword("Twice", 2)})),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(registry().read_value(user(), "Max"),
            (RegistryValue{platform::RegistryType::dword, {0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(registry().read_value(user(), "Blob"), RegistryValue::binary({0x0A, 0x0B}));
  EXPECT_EQ(registry().read_value(user(), "Empty"), RegistryValue::binary({}));
  EXPECT_EQ(registry().read_value(user(), "Twice"), RegistryValue::dword(2));  // the later one wins
  // The write names one hive and must leave the other without the key.
  EXPECT_FALSE(registry().open_key(machine(), platform::RegistryAccess::read));

  // A forward slash is part of one key's name; an empty list still creates the key.
  EXPECT_EQ(host.call("native_registry_write_values", write_args("HKLM", "Software/Tarvelix", Json::array())),
            Json({{"ok", nullptr}}));
  EXPECT_TRUE(registry().open_key(machine("Software/Tarvelix"), platform::RegistryAccess::read));
  // Had the slash split the path, creating the key would have created this parent too.
  EXPECT_FALSE(registry().open_key(machine("Software"), platform::RegistryAccess::read));
}

// The hive is chosen by value, not by key: a value of the current user that is missing or not text
// passes the search on to the local machine. "Mixed" is a number for the user and text for the
// machine, so the machine's text is answered; "Numbers" is text in neither hive and fails just as
// a missing value does.
TEST_F(RegistryCommandsTest, ReadsTextFromCurrentUserFirstThenLocalMachine) {
  using platform::RegistryType;
  auto& r = registry();
  put(r, user(), "Both", RegistryValue::string("from user"));
  put(r, machine(), "Both", RegistryValue::string("from machine"));
  put(r, user(), "Mixed", RegistryValue::dword(1));
  put(r, machine(), "Mixed", RegistryValue::string("machine text"));
  put(r, user(), "Numbers", RegistryValue::dword(1));
  put(r, machine(), "Numbers", RegistryValue::dword(2));
  put(r, machine(), "Machine only", RegistryValue::string("m"));
  const std::vector<std::string> ab{"a", "b"}, a_empty_b{"a", "", "b"}, none;
  // Strings of a list are joined with line feeds. An empty string between two others stays as an
  // empty line, and a list without strings answers empty text, not an error.
  put(r, user(), "List", RegistryValue::multi_string(ab));
  put(r, user(), "Gap", RegistryValue::multi_string(a_empty_b));
  put(r, user(), "No strings", RegistryValue::multi_string(none));
  // The length is given because the text would otherwise end at its first null. All the trailing
  // nulls are dropped, which leaves "x".
  put(r, user(), "Padded", raw_string(RegistryType::sz, std::u16string(u"x\0\0\0", 4)));
  // Only the null at the end goes; the inner one is kept, so the answer has three characters.
  put(r, user(), "Inner", raw_string(RegistryType::sz, std::u16string(u"a\0b\0", 4)));
  // The single byte left over at the end is ignored.
  put(r, user(), "Odd", raw_string(RegistryType::sz, u"ab", true));
  // A surrogate without its partner has no UTF-8 form and is answered as U+FFFD, the bytes EF BF
  // BD.
  put(r, user(), "Lone", raw_string(RegistryType::sz, u"a\xD800"));
  // Answered as stored: the variable is not replaced.
  put(r, user(), "Expand", RegistryValue::expand_string("%SystemRoot%\\x"));
  // The empty name is that of the key's default value and is no error.
  put(r, user(), "", RegistryValue::string("default"));

  const std::pair<std::string, Json> cases[] = {
      {"Both", {{"ok", "from user"}}},
      {"both", {{"ok", "from user"}}},  // names compare without regard to case
      {"Mixed", {{"ok", "machine text"}}},
      {"Numbers", registry_failure("Failed to read value `Numbers` from path `Software\\Tarvelix\\Probe`")},
      {"Missing", registry_failure("Failed to read value `Missing` from path `Software\\Tarvelix\\Probe`")},
      {"Machine only", {{"ok", "m"}}},
      {"List", {{"ok", "a\nb"}}},
      {"Gap", {{"ok", "a\n\nb"}}},
      {"No strings", {{"ok", ""}}},
      {"Padded", {{"ok", "x"}}},
      {"Inner", {{"ok", std::string("a\0b", 3)}}},
      {"Odd", {{"ok", "ab"}}},
      {"Lone", {{"ok", "a\xEF\xBF\xBD"}}},
      {"Expand", {{"ok", "%SystemRoot%\\x"}}},
      {"", {{"ok", "default"}}},
  };
  for (const auto& [name, answer] : cases) {
    EXPECT_EQ(host.call("read_registry_value", {{"path", kKey}, {"valueName", name}}), answer) << name;
  }
  // A key that is in neither hive gives the same error as a missing value.
  EXPECT_EQ(host.call("read_registry_value", {{"path", "Software\\Nowhere"}, {"valueName", "Both"}}),
            registry_failure("Failed to read value `Both` from path `Software\\Nowhere`"));
}

// Unlike reading, deleting chooses the hive by whether the key opens for setting values. Once a
// key has opened, the other hive is not tried, even if the value is missing there.
TEST_F(RegistryCommandsTest, DeleteIsDecidedByTheFirstHiveWhoseKeyOpens) {
  auto& r = registry();
  put(r, user(), "Both", RegistryValue::string("u"));
  put(r, machine(), "Both", RegistryValue::string("m"));
  put(r, machine(), "Machine only", RegistryValue::string("m"));
  const auto call = [&](std::string path, std::string name) {
    return host.call("delete_registry_value", {{"path", std::move(path)}, {"valueName", std::move(name)}});
  };

  EXPECT_EQ(call(kKey, "Both"), Json({{"ok", true}}));
  EXPECT_FALSE(r.read_value(user(), "Both"));
  // One call deletes from one hive only; the machine's value of the same name stays.
  EXPECT_EQ(r.read_value(machine(), "Both"), RegistryValue::string("m"));

  // The user key opens, so its missing value decides; the machine's stays.
  EXPECT_EQ(call(kKey, "Machine only"),
            registry_failure("Failed to delete value: The system cannot find the file specified. (os error 2)"));
  EXPECT_EQ(r.read_value(machine(), "Machine only"), RegistryValue::string("m"));

  // When the key opens in neither hive the answer is false, not an error.
  EXPECT_EQ(call("Software\\Nowhere", "Both"), Json({{"ok", false}}));

  // A key that does not open for setting values passes to the next hive.
  put(r, user("Software\\Locked"), "v", RegistryValue::dword(1));
  put(r, machine("Software\\Locked"), "v", RegistryValue::dword(1));
  // Set after put, which itself needs to write to the key.
  ASSERT_TRUE(r.set_key_permissions(user("Software\\Locked"), platform::standin::KeyPermissions::read_only));
  EXPECT_EQ(call("Software\\Locked", "v"), Json({{"ok", true}}));
  EXPECT_FALSE(r.read_value(machine("Software\\Locked"), "v"));
  ASSERT_TRUE(r.set_key_permissions(machine("Software\\Locked"), platform::standin::KeyPermissions::read_only));
  // Both keys exist but neither opens for setting, which is answered like a key that is nowhere.
  EXPECT_EQ(call("Software\\Locked", "v"), Json({{"ok", false}}));
}

// The command has to check all the values and the path before it touches the registry, so a bad
// entry late in the list leaves no trace of the good ones before it.
TEST_F(RegistryCommandsTest, AFailingWriteWritesNothingAndCreatesNoKey) {
  put(registry(), machine("Software\\Locked"), "v", RegistryValue::dword(1));
  ASSERT_TRUE(
      registry().set_key_permissions(machine("Software\\Locked"), platform::standin::KeyPermissions::read_only));
  // Stands first in the lists below: a command that wrote while still checking would leave this
  // value behind.
  const Json good = dword("First", 1);
  struct Case {
    Json args;
    std::string error;
  };
  // Paths are refused for an empty part (a backslash at either end or a doubled one), for the
  // parts "." and "..", for a tab, and when empty. "abc" has an odd number of digits; the two
  // accented letters take four bytes, an even number, yet get the same message and not the one for
  // a wrong digit. The last path is well formed and fails only when its key is to be created below
  // a read-only one.
  const Case cases[] = {
      {write_args("HKCU", "Software\\Tarvelix\\", {good}), "invalid registry path"},
      {write_args("HKCU", "\\Software\\Tarvelix", {good}), "invalid registry path"},
      {write_args("HKCU", "Software\\\\Tarvelix", {good}), "invalid registry path"},
      {write_args("HKCU", "Software\\.\\Tarvelix", {good}), "invalid registry path"},
      {write_args("HKCU", "Software\\..", {good}), "invalid registry path"},
      {write_args("HKCU", "", {good}), "invalid registry path"},
      {write_args("HKCU", "Software\\Tab\there", {good}), "invalid registry path"},
      {write_args("HKCU", kKey, {good, binary("Odd", "abc")}), "invalid registry binary hex value"},
      {write_args("HKCU", kKey, {good, binary("Wide", "\xC3\xA9\xC3\xA9")}), "invalid registry binary hex value"},
      {write_args("HKCU", kKey, {good, binary("Letters", "zz")}), "invalid digit found in string"},
      {write_args("HKCU", kKey, {good, dword("a:b", 2)}), "invalid target name: a:b"},
      {write_args("HKCU", kKey, {good, dword("", 2)}), "invalid target name: "},
      {write_args("HKCU", kKey, {good, binary("trailing.", "00")}), "invalid target name: trailing."},
      {write_args("HKLM", "Software\\Locked\\Sub", {good}), "open registry key failed: Access is denied. (os error 5)"},
  };
  // Taken once, after the locked key is set up. Each case is compared with this same state, so
  // whatever one leaves behind shows at once.
  const Json before = registry().to_json();
  for (const auto& c : cases) {
    EXPECT_EQ(host.call("native_registry_write_values", c.args), registry_failure(c.error)) << c.args.dump();
    EXPECT_EQ(registry().to_json(), before) << c.args.dump();
  }
}

// The counterpart to the test above: these values pass the checks and one fails while being set.
// Nothing is rolled back, and the writing stops at the first failure.
TEST(RegistryWrite, ValuesSetBeforeARefusedOneStay) {
  HostOptions options;
  options.seed = [](platform::TestPlatform& platform) {
    // The wrapper keeps the platform's own registry inside, so the writes before "Third" reach it
    // as usual.
    platform.wrap(&platform::Platform::registry, std::make_shared<RefusingRegistry>(platform.registry, "Third"));
  };
  Host host(std::move(options));
  EXPECT_EQ(
      host.call("native_registry_write_values", write_args("HKCU", kKey,
                                                           {dword("First", 1), dword("Second", 2), dword("Third", 3),
                                                            dword("Fourth", 4), dword("Fifth", 5)})),
      registry_failure("set registry value Third failed: Access is denied. (os error 5)"));
  // Reads go through the wrapper to the registry inside, so they show what was really stored.
  const auto& registry = *host.platform().registry;
  EXPECT_EQ(registry.read_value(user(), "First"), RegistryValue::dword(1));
  EXPECT_EQ(registry.read_value(user(), "Second"), RegistryValue::dword(2));
  // The values after the refused one are not tried, though this one would have been accepted.
  EXPECT_FALSE(registry.read_value(user(), "Fourth"));
}

TEST_F(RegistryCommandsTest, EachCommandRecordsItsStartAndOutcome) {
  // Needed before the calls below: their records are counted, and the failed read must carry an
  // error id.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  // A decoding failure does nothing and records nothing: one write is recorded below.
  EXPECT_EQ(host.call("native_registry_write_values", write_args("HKCU", kKey, {dword("Count", -1)})),
            Json({{"err",
                   "invalid args `values` for command `native_registry_write_values`: invalid value: integer "
                   "`-1`, expected u32"}}));
  EXPECT_EQ(host.call("native_registry_write_values", write_args("HKCU", kKey, {dword("Count", 7)})),
            Json({{"ok", nullptr}}));
  // Removing the value makes the read that follows fail, so that a failed operation is recorded as
  // well.
  EXPECT_EQ(host.call("delete_registry_value", {{"path", kKey}, {"valueName", "Count"}}), Json({{"ok", true}}));
  const Json failed = host.call("read_registry_value", {{"path", kKey}, {"valueName", "Count"}});
  ASSERT_TRUE(failed["err"]["error_id"].is_string()) << failed;
  // The id is made during the call, so the expected answer borrows it; the last check compares it
  // with the stored one.
  EXPECT_EQ(failed, registry_failure("Failed to read value `Count` from path `Software\\Tarvelix\\Probe`",
                                     failed["err"]["error_id"]));

  // The store writes in order: once the last record is there, all are.
  ASSERT_TRUE(
      test_support::eventually([&] { return host.records("native.read_registry_value.finished").size() == 1; }));
  struct Expected {
    std::string operation;
    std::string outcome;
    // Null both for the write, which has nothing to return, and for the failed read; the outcome
    // tells them apart.
    Json result;
  };
  for (const auto& e :
       {Expected{"native_registry_write_values", "success", nullptr},
        Expected{"delete_registry_value", "success", true}, Expected{"read_registry_value", "failed", nullptr}}) {
    // Exactly one start for the write too: the call with -1 must not have left one.
    EXPECT_EQ(host.records("native." + e.operation + ".started").size(), 1u) << e.operation;
    const auto finished = host.records("native." + e.operation + ".finished");
    ASSERT_EQ(finished.size(), 1u) << e.operation;
    EXPECT_EQ(finished[0]["outcome"], e.outcome) << e.operation;
    EXPECT_EQ(details(finished[0])["result"].dump(), e.result.dump()) << e.operation;
  }
  const auto read = host.records("native.read_registry_value.finished")[0];
  EXPECT_EQ(read["level"], "error");
  // The stored error is itself JSON text, hence the quotation marks around it and the doubled
  // backslashes.
  EXPECT_EQ(details(read)["error"], "\"Failed to read value `Count` from path `Software\\\\Tarvelix\\\\Probe`\"");
  // The page and the log must name the same id, or a reported failure could not be found in the
  // records.
  EXPECT_EQ(read["error_id"].get<std::string>(), failed["err"]["error_id"].get<std::string>());
}

}  // namespace
}  // namespace tarvelix::app
