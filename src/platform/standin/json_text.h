#pragma once
// Pieces of JSON text laid out exactly as the machine file's writer lays out
// a whole document (two spaces a level, a member's value after ": "), so that
// a section can be written from the text of its parts kept since the last
// change instead of from the whole model.

#include <string>
#include <string_view>

#include "core/json.h"

namespace tarvelix::platform::standin {

// `value` as it stands `depth` levels in: its lines after the first are
// indented by that much. Bad UTF-8 is replaced, so the writing cannot throw.
std::string json_text(const core::Json& value, int depth);

// "\"key\": " and the member's value text.
std::string member_text(std::string_view key, std::string_view value_text);

// Appends to `out` an object standing `depth` levels in, member by member
// in order, so that a document is put together in one buffer from the
// texts kept of its parts.
class ObjectAppender {
 public:
  ObjectAppender(std::string& out, int depth);
  // A member whose value the caller appends to out() next.
  void key(std::string_view key);
  // A whole member, as member_text() gives it.
  void member(std::string_view member_text);
  // Closes the object.
  void end();

  std::string& out() { return out_; }

 private:
  void next();

  std::string& out_;
  const int depth_;
  bool empty_ = true;
};

}  // namespace tarvelix::platform::standin
