#pragma once
// Reads a changed object of the machine file against the texts a section
// keeps of its members, each under its folded key: which members changed,
// which went, and whether only a load of the whole section reads it (a
// member that does not read, or a key the file lists twice).

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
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

}  // namespace tarvelix::platform::standin
