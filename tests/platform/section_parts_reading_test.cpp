// A large section of the machine file reads another host's change by the
// parts it changed: the model it then holds, and the text it writes next,
// are exactly those of a load of the whole changed section; what it cannot
// read that way it leaves to such a load, and text in another layout it
// refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/standin/json_text.h"
#include "platform/standin/registry_json.h"
#include "platform/standin/services_json.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// What follows a section's value in the file: the next section or the end.
constexpr std::string_view section_end = "\n}\n";

struct SectionChange {
  const char* name;
  const char* before;  // the section as loaded, JSON
  const char* after;   // the section another host left, JSON (laid out as the file lays it out)
  bool caught_up;      // read by parts; else left to a load
};

// Reads `after` against a model loaded from `before`; when it catches up, the
// model and its next text are those of a load of `after`.
template <class Model, class Text>
void expect_read_as_loaded(const SectionChange& test, std::expected<Model, std::string> (*load)(const Json&),
                           Json (*write)(const Model&)) {
  SCOPED_TRACE(test.name);
  auto model = load(Json::parse(test.before));
  ASSERT_TRUE(model) << model.error();
  Text text(write);
  text.reset(*model);
  const std::string after = json_text(Json::parse(test.after), 1);
  const auto read = text.read(*model, after + std::string(section_end));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->length, after.size());
  ASSERT_EQ(read->caught_up, test.caught_up);
  if (!test.caught_up) return;
  const auto loaded = load(Json::parse(test.after));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*model, *loaded);
  std::string written;
  text.text(*model, written);
  EXPECT_EQ(written, json_text(write(*loaded), 1));
}

TEST(SectionPartsReading, ServicesCatchUpAsALoadWould) {
  const char* three = R"({"A": {"binaryPath": "a.exe"}, "B": {"binaryPath": "b.exe"}, "C": {"binaryPath": "c.exe"}})";
  const SectionChange cases[] = {
      {"a service added between two", three,
       R"({"A": {"binaryPath": "a.exe"}, "Ab": {"binaryPath": "ab.exe"}, "B": {"binaryPath": "b.exe"},
           "C": {"binaryPath": "c.exe"}})",
       true},
      {"a service gone", three, R"({"A": {"binaryPath": "a.exe"}, "C": {"binaryPath": "c.exe"}})", true},
      {"two gone in a row, one changed after them",
       R"({"A": {"binaryPath": "a.exe"}, "B": {"binaryPath": "b.exe"}, "C": {"binaryPath": "c.exe"},
           "D": {"binaryPath": "d.exe"}, "E": {"binaryPath": "e.exe"}})",
       R"({"A": {"binaryPath": "a.exe"}, "D": {"binaryPath": "d2.exe"}, "E": {"binaryPath": "e.exe"}})", true},
      {"a state changed", three,
       R"({"A": {"binaryPath": "a.exe"}, "B": {"binaryPath": "b.exe", "state": 4, "processId": 5000},
           "C": {"binaryPath": "c.exe"}})",
       true},
      {"the first and the last changed", three,
       R"({"A": {"binaryPath": "a2.exe"}, "B": {"binaryPath": "b.exe"}, "C": {"binaryPath": "c2.exe"}})", true},
      {"every service gone", three, "{}", true},
      {"the first service", "{}", R"({"A": {"binaryPath": "a.exe"}})", true},
      {"the running service with the highest process id gone",
       R"({"A": {"binaryPath": "a.exe", "state": 4, "processId": 9000}, "B": {"binaryPath": "b.exe"}})",
       R"({"B": {"binaryPath": "b.exe"}})", true},
      {"a running service without a process id", three,
       R"({"A": {"binaryPath": "a.exe"}, "B": {"binaryPath": "b.exe", "state": 4}, "C": {"binaryPath": "c.exe"}})",
       false},
      {"a name twice, ignoring case", three,
       R"({"A": {"binaryPath": "a.exe"}, "B": {"binaryPath": "b.exe"}, "C": {"binaryPath": "c.exe"},
           "c": {"binaryPath": "c.exe"}})",
       false},
      {"a service that does not read", three,
       R"({"A": {"binaryPath": "a.exe"}, "B": {"type": 16}, "C": {"binaryPath": "c.exe"}})", false},
  };
  for (const auto& test : cases) {
    expect_read_as_loaded<ServiceTable, ServicesSectionText>(test, services_from_json, services_to_json);
  }
}

TEST(SectionPartsReading, RegistryCatchesUpAsALoadWould) {
  const char* vendor = R"({"HKEY_LOCAL_MACHINE": {
      "SOFTWARE\\Vendor\\A": {"values": {"v": {"type": "REG_SZ", "data": "a"}}},
      "SOFTWARE\\Vendor\\B": {"values": {"v": {"type": "REG_DWORD", "data": 2}}},
      "SOFTWARE\\Vendor\\B\\Deep": {}},
    "HKEY_CURRENT_USER": {}})";
  const SectionChange cases[] = {
      {"a value in a key under parents of its own", vendor, R"({"HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\New\\Inner\\Key": {"values": {"x": {"type": "REG_SZ", "data": "x"}}},
          "SOFTWARE\\Vendor\\A": {"values": {"v": {"type": "REG_SZ", "data": "a"}}},
          "SOFTWARE\\Vendor\\B": {"values": {"v": {"type": "REG_DWORD", "data": 2}}},
          "SOFTWARE\\Vendor\\B\\Deep": {}},
        "HKEY_CURRENT_USER": {}})",
       true},
      {"a key gone with the parent that only held it",
       R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Only\\Key": {}, "SOFTWARE\\Vendor\\A": {}}, "HKEY_CURRENT_USER": {}})",
       R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\A": {}}, "HKEY_CURRENT_USER": {}})", true},
      {"a tree gone", vendor, R"({"HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\Vendor\\A": {"values": {"v": {"type": "REG_SZ", "data": "a"}}}},
        "HKEY_CURRENT_USER": {}})",
       true},
      {"a key's values and permissions changed", vendor, R"({"HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\Vendor\\A": {"permissions": "read_only", "values": {"w": {"type": "REG_SZ", "data": "w"},
                                                                          "v": {"type": "REG_SZ", "data": "b"}}},
          "SOFTWARE\\Vendor\\B": {"values": {"v": {"type": "REG_DWORD", "data": 2}}},
          "SOFTWARE\\Vendor\\B\\Deep": {}},
        "HKEY_CURRENT_USER": {}})",
       true},
      {"a key under a read-only key, in the other hive",
       R"({"HKEY_LOCAL_MACHINE": {}, "HKEY_CURRENT_USER": {"Locked": {"permissions": "read_only"}}})",
       R"({"HKEY_LOCAL_MACHINE": {}, "HKEY_CURRENT_USER": {"Locked": {"permissions": "read_only"},
                                                          "Locked\\Below": {}}})",
       true},
      {"the only key of the parent that a child went below", vendor, R"({"HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\Vendor\\A": {"values": {"v": {"type": "REG_SZ", "data": "a"}}},
          "SOFTWARE\\Vendor\\B\\Deep": {}},
        "HKEY_CURRENT_USER": {}})",
       false},
      {"a key listed twice, ignoring case", vendor, R"({"HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\Vendor\\A": {"values": {"v": {"type": "REG_SZ", "data": "a"}}},
          "SOFTWARE\\Vendor\\B": {"values": {"v": {"type": "REG_DWORD", "data": 2}}},
          "SOFTWARE\\Vendor\\B\\Deep": {},
          "software\\vendor\\b\\deep": {}},
        "HKEY_CURRENT_USER": {}})",
       false},
      {"a value that does not read", vendor, R"({"HKEY_LOCAL_MACHINE": {
          "SOFTWARE\\Vendor\\A": {"values": {"v": {"type": "REG_NOTHING", "data": "a"}}},
          "SOFTWARE\\Vendor\\B": {"values": {"v": {"type": "REG_DWORD", "data": 2}}},
          "SOFTWARE\\Vendor\\B\\Deep": {}},
        "HKEY_CURRENT_USER": {}})",
       false},
  };
  for (const auto& test : cases) {
    expect_read_as_loaded<RegistryTree, RegistrySectionText>(test, registry_from_json, registry_to_json);
  }
}

TEST(SectionPartsReading, TextInAnotherLayoutIsRefused) {
  auto table = services_from_json(Json::parse(R"({"A": {"binaryPath": "a.exe"}, "B": {"binaryPath": "b.exe"}})"));
  ASSERT_TRUE(table);
  const auto model = *table;
  ServicesSectionText text(services_to_json);
  text.reset(*table);
  const std::string laid_out = json_text(services_to_json(*table), 1);
  const std::string cases[] = {
      services_to_json(*table).dump(),                                                         // on one line
      services_to_json(*table).dump(4),                                                        // four spaces a level
      laid_out.substr(0, laid_out.size() - 1),                                                 // cut short
      laid_out.substr(0, laid_out.find("\"B\"")) + "\"B\": {\"binaryPath\": \"b.exe\"}\n  }",  // a record on one line
  };
  for (const auto& other_layout : cases) {
    SCOPED_TRACE(other_layout);
    EXPECT_FALSE(text.read(*table, other_layout + std::string(section_end)));
    EXPECT_EQ(*table, model);
  }
}

TEST(SectionPartsReading, KnownMembersAreTakenByComparisonAlone) {
  const std::string object = json_text(Json::parse(R"({"a": 1, "b": {"c": [1, 2]}, "d": "e", "f": 2})"), 1);
  const std::string b_member = member_text("b", json_text(Json::parse(R"({"c": [1, 2]})"), 2));
  // "a" and "f" are known: "d" is not, and "b"'s known text is not what the object holds.
  const std::string known_b = member_text("b", "{}");
  const std::vector<std::string_view> known = {"\"a\": 1", known_b, "\"f\": 2"};
  std::vector<std::string> read;
  const auto length = read_object_members(object + ",", 1, known, [&](ReadMember& member) {
    read.push_back(member.known ? "known " + std::to_string(*member.known)
                                : "read " + member.key + "=" + member.value.dump());
    return true;
  });
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, object.size());
  EXPECT_EQ(read, (std::vector<std::string>{"known 0", "read b={\"c\":[1,2]}", "read d=\"e\"", "known 2"}));
  EXPECT_NE(object.find(b_member), std::string::npos);
}

}  // namespace
}  // namespace tarvelix::platform::standin
