#pragma once
// Reads a changed object of the machine file against the texts a section
// keeps of its members, each under its folded key: which members changed,
// which went, and whether only a load of the whole section reads it (a
// member that does not read, or a key the file lists twice).

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/standin/json_text.h"

namespace tarvelix::platform::standin {

struct KeptMembersRead {
  std::size_t length = 0;  // of the object's text
  bool load_whole = false;
};

// `changed(member)` takes a member whose text is not kept and gives its
// folded key (nothing: only a load reads it); once a load is needed it is no
// longer called. `gone(folded)` is told each kept member the object no longer
// holds. Nothing when the text is not laid out as the file writes it.
std::optional<KeptMembersRead> read_against_kept(std::string_view text, int depth,
                                                 const std::map<std::string, std::string>& kept,
                                                 const std::function<std::optional<std::string>(ReadMember&)>& changed,
                                                 const std::function<void(const std::string&)>& gone);

// The same for an object whose text differs from `kept_text`, the text the
// kept members were read from, only in `changes` (changed_members(), or
// edited_members() with `text` its members, where one side may hold none):
// only the members in them are read; `fold(key)` gives the folded key of a key
// of the kept text. Whether only a load reads it (also where a member in a
// change lists a key again that stands where nothing changed, or the kept
// text lists a member that is not kept); nothing when a member in the
// changes is not laid out as the file writes it.
std::optional<bool> read_changes_against_kept(std::string_view text, std::string_view kept_text,
                                              std::span<const ChangedMembers> changes, int depth,
                                              const std::map<std::string, std::string>& kept,
                                              const std::function<std::optional<std::string>(const std::string&)>& fold,
                                              const std::function<std::optional<std::string>(ReadMember&)>& changed,
                                              const std::function<void(const std::string&)>& gone);

}  // namespace tarvelix::platform::standin
