#pragma once
// The layout of the machine file's JSON text (two spaces a level, a
// member's value after ": "), the one place it is spelled: whole values,
// and objects put together from the texts of their parts, so that the file
// and a section are written from the texts kept since the last change
// instead of from the whole model; and text in that layout read back member
// by member, so that a section another process changed in a few places is
// read at the cost of those places.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/standin/text_edit.h"

namespace tarvelix::platform::standin {

// `value` as it stands `depth` levels in: its lines after the first are
// indented by that much. Bad UTF-8 is replaced, so the writing cannot throw.
std::string json_text(const core::Json& value, int depth);

// "\"key\": " and the member's value text.
std::string member_text(std::string_view key, std::string_view value_text);

// What stands before a member's value in an object standing `depth` levels
// in, from the line end before it: the line end, the indent and the key.
std::string member_lead(std::string_view key, int depth);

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

// An object standing `depth` levels in, in pieces to be written one after
// another, from its members' keys and value texts (each as json_text(value,
// depth + 1) writes it), in order: each member's lead (its key after the
// "{" or the ","), its value text, and the object's end. `kept` keeps the
// text of the leads and the end, which the pieces view.
using MemberTexts = std::vector<std::pair<std::string_view, std::string_view>>;
std::vector<std::string_view> object_pieces(const MemberTexts& members, int depth, std::vector<std::string>& kept);

// A member of an object in the layout, as read_object_members() finds it.
struct ReadMember {
  std::string_view text;             // as member_text() makes it
  std::optional<std::size_t> known;  // the index of the same text among the known ones
  // Of a member not known: its key and its value, read.
  std::string key;
  core::Json value;
};

// The object at the start of `text`, standing `depth` levels in, and laid
// out exactly as json_text() lays it out: each member in order goes to
// `member` (false refuses it), and the object's length comes back; nothing
// when the text is not such an object or a member is refused. `known` holds
// member texts that the object probably holds, in the order it would hold
// them: a member that is one of them is taken after a comparison alone;
// any other is scanned, parsed and checked to stand as the layout writes it.
std::optional<std::size_t> read_object_members(std::string_view text, int depth,
                                               const std::vector<std::string_view>& known,
                                               const std::function<bool(ReadMember&)>& member);

// The same for an object whose members are, in order, those named in
// `names`: `value(index, text)` gives the length of the value of member
// `index` at the start of `text` (nothing: it does not read).
std::optional<std::size_t> read_named_members(
    std::string_view text, int depth, const std::vector<std::string_view>& names,
    const std::function<std::optional<std::size_t>(std::size_t, std::string_view)>& value);

// Where an object's text differs from a text of it kept before: members
// in a row of the kept text (`kept_begin` to `kept_end`, one at least)
// that stand in the text in place of others (`text_begin` to `text_end`,
// one at least), each a list of whole members with their commas between.
struct ChangedMembers {
  std::size_t kept_begin = 0;
  std::size_t kept_end = 0;
  std::size_t text_begin = 0;
  std::size_t text_end = 0;
};
struct ObjectChanges {
  std::size_t length = 0;  // of the object in the text
  std::vector<ChangedMembers> changes;
};

// The object at the start of `text` read against `kept`, a text of it laid
// out as json_text() lays it out: the two are compared where they lie, and
// where they differ the members of the objects standing `depth` levels in
// that hold the difference are taken as changed, so that what lies between
// changes is compared and never read. The members in the changes are not
// checked (read_members() reads them); nothing when the difference is not
// one of whole members at that depth.
std::optional<ObjectChanges> changed_members(std::string_view text, std::string_view kept, int depth);

// The same for an edit of `kept`, found without the edited text: the kept
// members the edit touches (`change`, kept_begin to kept_end) and the text
// of those that stand in their place (`members`, which the change's
// text_begin and text_end span), without the members at either end that the
// edit left as they were, so that one side may hold none (an edit that only
// adds or removes). Nothing when the edit does not lie within members in a
// row of one object standing `depth` levels in.
struct EditedMembers {
  ChangedMembers change;
  std::string members;
};
std::optional<EditedMembers> edited_members(std::string_view kept, const TextEdit& edit, int depth);

// The members, with commas between, that make up `members`, of an object
// standing `depth` levels in, each read and checked as read_object_members()
// reads a member it does not know, and given to `member` (false refuses it);
// false when they do not read or one is refused.
bool read_members(std::string_view members, int depth, const std::function<bool(ReadMember&)>& member);

// The keys of the members that make up `members` (as laid out), or nothing
// when a key does not read.
std::optional<std::vector<std::string>> member_keys(std::string_view members, int depth);

// Whether `after`, the text after a member of an object standing `depth`
// levels in, goes on as the layout does: with the next member or the end.
bool ends_member(std::string_view after, int depth);

// The length of the value at the start of `text`, which stands `depth`
// levels in, laid out as json_text() lays it out; `value` holds it.
// Nothing when the text holds no such value.
std::optional<std::size_t> read_value(std::string_view text, int depth, core::Json& value);

}  // namespace tarvelix::platform::standin
