#include "platform/standin/kept_members.h"

#include <set>
#include <vector>

namespace tarvelix::platform::standin {

std::optional<KeptMembersRead> read_against_kept(std::string_view text, int depth,
                                                 const std::map<std::string, std::string>& kept,
                                                 const std::function<std::optional<std::string>(ReadMember&)>& changed,
                                                 const std::function<void(const std::string&)>& gone) {
  std::vector<std::string_view> known;
  std::vector<const std::string*> known_keys;
  known.reserve(kept.size());
  known_keys.reserve(kept.size());
  for (const auto& [key, member] : kept) {
    known.emplace_back(member);
    known_keys.push_back(&key);
  }
  std::vector<bool> found(known.size());
  std::set<std::string> read_keys;
  KeptMembersRead read;
  const auto length = read_object_members(text, depth, known, [&](ReadMember& member) {
    if (member.known) {
      found[*member.known] = true;
    } else if (!read.load_whole) {
      const auto key = changed(member);
      if (!key || !read_keys.insert(*key).second) read.load_whole = true;
    }
    return true;
  });
  if (!length) return std::nullopt;
  read.length = *length;
  for (std::size_t index = 0; index < known.size(); ++index) {
    const bool read_again = read_keys.contains(*known_keys[index]);
    if (found[index] && read_again) read.load_whole = true;  // twice in the file
    if (!found[index] && !read_again) gone(*known_keys[index]);
  }
  return read;
}

}  // namespace tarvelix::platform::standin
