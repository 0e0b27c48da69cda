// A large section of the machine file reads another host's change by the
// parts it changed: the model it then holds, and the text it writes next,
// are exactly those of a load of the whole changed section; what it cannot
// read that way it leaves to such a load, and text in another layout it
// refuses.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/standin/json_text.h"
#include "platform/standin/machine_file_edits.h"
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
  // As an edit, the change lies within members in a row of one object (not
  // in an object emptied or filled, nor in two hives); else left to a load.
  bool in_one_row = true;
};

// How a changed section is read: against the section's text as the model
// wrote it, as an edit of that text (a writer's note says where it lies), or
// against the parts' texts alone.
enum class Against { section, section_edited, parts };

// Reads `after` against a model loaded from `before` in each of those ways;
// when it catches up, the model and its next text are those of a load of
// `after`.
template <class Model, class Text>
void expect_read_as_loaded(const SectionChange& test, std::expected<Model, std::string> (*load)(const Json&),
                           Json (*write)(const Model&)) {
  const std::pair<Against, const char*> ways[] = {{Against::section, ", against the section's text"},
                                                  {Against::section_edited, ", as an edit of it"},
                                                  {Against::parts, ", by parts alone"}};
  for (const auto& [against, way] : ways) {
    SCOPED_TRACE(std::string(test.name) + way);
    auto model = load(Json::parse(test.before));
    ASSERT_TRUE(model) << model.error();
    Text text(write);
    text.reset(*model);
    std::string kept;
    // As an edit, of the section's text as a load found it in the file.
    if (against == Against::section) text.text(*model, kept);
    if (against == Against::section_edited) kept = json_text(write(*model), 1);
    const std::string after = json_text(Json::parse(test.after), 1);
    if (against == Against::section_edited) {
      if (kept == after) continue;  // no edit: a writer notes none
      const auto edit = section_edit(0, kept, after, 0);
      const auto middle = std::string_view(after).substr(edit.head, edit.size - edit.head - edit.tail);
      const auto caught_up = text.read_edit(*model, kept, {.head = edit.head, .tail = edit.tail, .middle = middle});
      if (!test.caught_up || !test.in_one_row) {
        EXPECT_FALSE(caught_up);
        continue;
      }
      ASSERT_TRUE(caught_up);
    } else {
      const auto read = text.read(*model, after + std::string(section_end), kept);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->length, after.size());
      ASSERT_EQ(read->caught_up, test.caught_up);
      if (!test.caught_up) continue;
    }
    const auto loaded = load(Json::parse(test.after));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*model, *loaded);
    std::string written;
    text.text(*model, written);
    EXPECT_EQ(written, json_text(write(*loaded), 1));
  }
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
      {"every service gone", three, "{}", true, false},
      {"the first service", "{}", R"({"A": {"binaryPath": "a.exe"}})", true, false},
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

// A section of many parts with a few of them changed, gone or added at
// random places, each part written as `part(index, edition)`.
std::map<std::string, Json> edited(const std::map<std::string, Json>& parts, std::mt19937& random,
                                   Json (*part)(int, int)) {
  auto after = parts;
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<int> edits(1, 4);
  for (int edit = edits(random); edit > 0 && !after.empty(); --edit) {
    auto at = std::next(after.begin(), std::uniform_int_distribution<std::ptrdiff_t>(
                                           0, static_cast<std::ptrdiff_t>(after.size()) - 1)(random));
    switch (kind(random)) {
      case 0: at->second = part(edit, 1); break;
      case 1: after.erase(at); break;
      default: after.emplace(at->first + "x", part(edit, 2)); break;
    }
  }
  return after;
}

Json object_of(const std::map<std::string, Json>& parts) {
  Json object = Json::object();
  for (const auto& [key, value] : parts) object[key] = value;
  return object;
}

// `section` as a host writes it, every field written out.
template <class Model>
std::string as_written(const Json& section, std::expected<Model, std::string> (*load)(const Json&),
                       Json (*write)(const Model&)) {
  return write(load(section).value()).dump();
}

TEST(SectionPartsReading, AFewPartsChangedAnywhereCatchUpAsALoadWould) {
  std::mt19937 random(7);
  std::map<std::string, Json> services;
  const auto service = [](int index, int edition) {
    return Json{{"binaryPath", "s" + std::to_string(index) + "-" + std::to_string(edition) + ".exe"}};
  };
  std::map<std::string, Json> machine_keys;
  std::map<std::string, Json> user_keys;
  const auto key = [](int index, int edition) {
    return Json{{"values", {{"v", {{"type", "REG_DWORD"}, {"data", index * 10 + edition}}}}}};
  };
  for (int index = 10; index < 70; ++index) {
    services.emplace("Svc" + std::to_string(index), service(index, 0));
    machine_keys.emplace("SOFTWARE\\Vendor\\K" + std::to_string(index), key(index, 0));
    if (index % 6 == 0) user_keys.emplace("Software\\U" + std::to_string(index), key(index, 0));
  }
  const auto registry = [](const std::map<std::string, Json>& machine, const std::map<std::string, Json>& user) {
    return Json{{"HKEY_LOCAL_MACHINE", object_of(machine)}, {"HKEY_CURRENT_USER", object_of(user)}};
  };
  for (int trial = 0; trial < 100; ++trial) {
    const std::string name = "trial " + std::to_string(trial);
    const std::string services_before = as_written(object_of(services), services_from_json, services_to_json);
    const std::string services_after =
        as_written(object_of(edited(services, random, service)), services_from_json, services_to_json);
    expect_read_as_loaded<ServiceTable, ServicesSectionText>(
        {name.c_str(), services_before.c_str(), services_after.c_str(), true}, services_from_json, services_to_json);
    const std::string registry_before = registry(machine_keys, user_keys).dump();
    const bool both_hives = trial % 2 == 0;
    const std::string registry_after =
        registry(edited(machine_keys, random, key), both_hives ? edited(user_keys, random, key) : user_keys).dump();
    expect_read_as_loaded<RegistryTree, RegistrySectionText>(
        {name.c_str(), registry_before.c_str(), registry_after.c_str(), true, !both_hives}, registry_from_json,
        registry_to_json);
  }
}

// Edits one after another of one section's text, in one hive and then the
// other, each read against the text the last one left, as a host reads the
// notes of another host's changes.
TEST(SectionPartsReading, EditsOneAfterAnotherCatchUpAsALoadWould) {
  std::mt19937 random(11);
  const auto key = [](int index, int edition) {
    return Json{{"values", {{"v", {{"type", "REG_DWORD"}, {"data", index * 10 + edition}}}}}};
  };
  std::map<std::string, Json> hives[2];
  for (int index = 10; index < 40; ++index) {
    hives[0].emplace("SOFTWARE\\Vendor\\K" + std::to_string(index), key(index, 0));
    hives[1].emplace("Software\\U" + std::to_string(index), key(index, 0));
  }
  const auto section = [&] {
    return Json{{"HKEY_LOCAL_MACHINE", object_of(hives[0])}, {"HKEY_CURRENT_USER", object_of(hives[1])}};
  };
  auto model = registry_from_json(section());
  ASSERT_TRUE(model) << model.error();
  RegistrySectionText text(registry_to_json);
  text.reset(*model);
  std::string kept = json_text(registry_to_json(*model), 1);
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto& hive = hives[step % 2];
    hive = edited(hive, random, key);
    const auto loaded = registry_from_json(section());
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string after = json_text(registry_to_json(*loaded), 1);
    if (after == kept) continue;
    const auto edit = section_edit(0, kept, after, 0);
    const auto middle = std::string_view(after).substr(edit.head, edit.size - edit.head - edit.tail);
    ASSERT_TRUE(text.read_edit(*model, kept, {.head = edit.head, .tail = edit.tail, .middle = middle}));
    EXPECT_EQ(*model, *loaded);
    kept = after;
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
    EXPECT_FALSE(text.read(*table, other_layout + std::string(section_end), laid_out));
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
