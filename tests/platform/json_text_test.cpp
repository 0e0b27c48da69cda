// The machine file's layout as its pieces give it: an object put together
// from its members' texts is the text the whole value is written as, at
// every depth.

#include "platform/standin/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

TEST(JsonTextTest, AnObjectInPiecesIsLaidOutAsTheWholeValueIs) {
  // The cases cover an object with no members, one with a single member, and values that nest, are
  // empty or hold a line break that has to be escaped.
  const Json objects[] = {
      Json::object(),
      Json{{"a", 1}},
      Json{{"a", {{"b", Json::array({1, 2})}, {"e", Json::object()}}}, {"c", "x\ny"}, {"d", Json::array()}},
  };
  for (const auto& object : objects) {
    for (const int depth : {0, 1, 2}) {
      SCOPED_TRACE(object.dump() + " at depth " + std::to_string(depth));
      std::vector<std::string> values;
      // A member's value stands one level deeper than its object, hence depth + 1. All the texts
      // are made before members is built, so the strings no longer move in the vector while
      // members is in use, even if it only refers to them.
      for (const auto& [key, value] : object.items()) values.push_back(json_text(value, depth + 1));
      MemberTexts members;
      auto value = values.begin();
      // Both loops go through the items in the same order, so the nth text meets the nth key.
      for (const auto& [key, unused] : object.items()) members.emplace_back(key, *value++);
      std::vector<std::string> kept;
      std::string joined;
      for (const auto piece : object_pieces(members, depth, kept)) joined += piece;
      EXPECT_EQ(joined, json_text(object, depth));
    }
  }
}

// What counts is how the following text begins: with a comma at once, or with a line break, two
// spaces per depth and the closing brace. At depth 1 "\n  }" ends the member, while "\n}" belongs
// to an outer level. A space before the comma, or no text at all, is no end.
TEST(JsonTextTest, AMemberEndsWithTheNextOneOrItsObjectsEnd) {
  const struct {
    std::string_view after;
    int depth;
    bool ends;
  } cases[] = {
      {",\n  \"b\": 2", 0, true}, {"\n}\n", 0, true}, {"\n  }", 1, true},
      {"\n}", 1, false},          {" ,", 0, false},   {"", 0, false},
  };
  for (const auto& [after, depth, ends] : cases) {
    SCOPED_TRACE(std::string(after) + " at depth " + std::to_string(depth));
    EXPECT_EQ(ends_member(after, depth), ends);
  }
}

// The keys of the members in a change, the kept ones and those in their
// place: "b c > c" is b and c kept, c in their place.
std::string change_keys(std::string_view text, std::string_view kept, const ChangedMembers& change, int depth) {
  const auto keys_of = [&](std::string_view of, std::size_t begin, std::size_t end) {
    std::string joined;
    // Text that does not read as members at this depth gives the key "?", so a wrong range shows
    // up as a mismatch. value_or returns a vector of its own, which the loop keeps alive.
    for (const auto& key : member_keys(of.substr(begin, end - begin), depth).value_or(std::vector<std::string>{"?"})) {
      joined += (joined.empty() ? "" : " ") + key;
    }
    return joined;
  };
  return keys_of(kept, change.kept_begin, change.kept_end) + " > " + keys_of(text, change.text_begin, change.text_end);
}

// Each expected change has at least one member on both sides, so an added or removed member comes
// with a neighbour: bb put before c is "c > bb c", and c gone is "c d > d". Where none follows,
// the one before is taken: e gone is "d e > d".
TEST(JsonTextTest, ChangedMembersAreThoseWhereTheTextsDiffer) {
  const char* five = R"({"a": {"x": 1}, "b": {"x": 2}, "c": {"x": 3}, "d": {"x": 4}, "e": {"x": 5}})";
  const char* hives = R"({"H": {"a": {"x": 1}, "b": {"x": 2}}, "I": {"c": {"x": 3}}, "J": {}})";
  const struct {
    const char* name;
    const char* kept;
    const char* text;
    int depth;
    std::optional<std::vector<std::string>> changes;  // none: not a change of whole members
  } cases[] = {
      {"one changed", five, R"({"a": {"x": 1}, "b": {"x": 2}, "c": {"x": 9}, "d": {"x": 4}, "e": {"x": 5}})", 1,
       std::vector<std::string>{"c > c"}},
      {"one added", five, R"({"a": {"x": 1}, "b": {"x": 2}, "bb": {"x": 0}, "c": {"x": 3}, "d": {"x": 4},
         "e": {"x": 5}})",
       1, std::vector<std::string>{"c > bb c"}},
      {"one gone", five, R"({"a": {"x": 1}, "b": {"x": 2}, "d": {"x": 4}, "e": {"x": 5}})", 1,
       std::vector<std::string>{"c d > d"}},
      {"three gone in a row", five, R"({"a": {"x": 1}, "e": {"x": 5}})", 1, std::vector<std::string>{"b c d e > e"}},
      {"the first and the last changed", five,
       R"({"a": {"x": 0}, "b": {"x": 2}, "c": {"x": 3}, "d": {"x": 4}, "e": {"x": 0}})", 1,
       std::vector<std::string>{"a > a", "e > e"}},
      {"one added at the end", five,
       R"({"a": {"x": 1}, "b": {"x": 2}, "c": {"x": 3}, "d": {"x": 4}, "e": {"x": 5}, "f": {"x": 6}})", 1,
       std::vector<std::string>{"e > e f"}},
      {"the last gone", five, R"({"a": {"x": 1}, "b": {"x": 2}, "c": {"x": 3}, "d": {"x": 4}})", 1,
       std::vector<std::string>{"d e > d"}},
      {"nothing changed", five, five, 1, std::vector<std::string>{}},
      {"members of two inner objects", hives, R"({"H": {"a": {"x": 1}, "b": {"x": 0}}, "I": {"c": {"x": 0}}, "J": {}})",
       2, std::vector<std::string>{"b > b", "c > c"}},
      {"an inner object's first member", hives,
       R"({"H": {"a": {"x": 1}, "b": {"x": 2}}, "I": {"c": {"x": 3}}, "J": {"d": {}}})", 2, std::nullopt},
      {"every member gone", five, "{}", 1, std::nullopt},
      {"an inner object gone", hives, R"({"H": {"a": {"x": 1}, "b": {"x": 2}}, "J": {}})", 2, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Parsing and writing again brings both texts to one layout, so the spaces and line breaks of
    // the literals above do not count as changes.
    const std::string kept = json_text(Json::parse(test.kept), 1);
    const std::string object = json_text(Json::parse(test.text), 1);
    // The object stands in a document that goes on after it.
    const std::string text = object + "\n}\n";
    const auto found = changed_members(text, kept, test.depth);
    // No value and an empty list are different answers: equal texts give an empty list, while an
    // object that becomes {} gives no value.
    ASSERT_EQ(found.has_value(), test.changes.has_value());
    if (!found) continue;
    // The length stops at the object's own closing brace and leaves out the three characters added
    // after it.
    EXPECT_EQ(found->length, object.size());
    std::vector<std::string> changes;
    for (const auto& change : found->changes) changes.push_back(change_keys(text, kept, change, test.depth));
    EXPECT_EQ(changes, *test.changes);
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
