// The machine file's layout as its pieces give it: an object put together
// from its members' texts is the text the whole value is written as, at
// every depth.

#include "platform/standin/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

TEST(JsonTextTest, AnObjectInPiecesIsLaidOutAsTheWholeValueIs) {
  const Json objects[] = {
      Json::object(),
      Json{{"a", 1}},
      Json{{"a", {{"b", Json::array({1, 2})}, {"e", Json::object()}}}, {"c", "x\ny"}, {"d", Json::array()}},
  };
  for (const auto& object : objects) {
    for (const int depth : {0, 1, 2}) {
      SCOPED_TRACE(object.dump() + " at depth " + std::to_string(depth));
      std::vector<std::string> values;
      for (const auto& [key, value] : object.items()) values.push_back(json_text(value, depth + 1));
      MemberTexts members;
      auto value = values.begin();
      for (const auto& [key, unused] : object.items()) members.emplace_back(key, *value++);
      std::vector<std::string> kept;
      std::string joined;
      for (const auto piece : object_pieces(members, depth, kept)) joined += piece;
      EXPECT_EQ(joined, json_text(object, depth));
    }
  }
}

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

}  // namespace
}  // namespace tarvelix::platform::standin
