/*
 * Sorts an object's members into those that match a kept text, those handed to changed, and those
 * reported through gone. The first function walks the whole object; the second looks only at the
 * stretches that differ and takes the rest as kept. Both collect the folded keys changed gives
 * back, and a missing or repeated one means a whole load.
 */
#include "platform/standin/kept_members.h"

#include <set>
#include <vector>

namespace tarvelix::platform::standin {

std::optional<KeptMembersRead> read_against_kept(std::string_view text, int depth,
                                                 const std::map<std::string, std::string>& kept,
                                                 const std::function<std::optional<std::string>(ReadMember&)>& changed,
                                                 const std::function<void(const std::string&)>& gone) {
  // These view and point into kept, so changed must not alter kept while the object is being read.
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
    // Goes on even once a whole load is needed, as the caller still gets the object's length.
    return true;
  });
  if (!length) return std::nullopt;
  read.length = *length;
  // With a, b and c kept and a text holding a as it was and b with a new value, found marks a,
  // read_keys holds b, and gone is told c. What gone was told counts only when load_whole stays
  // false.
  for (std::size_t index = 0; index < known.size(); ++index) {
    const bool read_again = read_keys.contains(*known_keys[index]);
    if (found[index] && read_again) read.load_whole = true;  // twice in the file
    if (!found[index] && !read_again) gone(*known_keys[index]);
  }
  return read;
}

std::optional<bool> read_changes_against_kept(std::string_view text, std::string_view kept_text,
                                              std::span<const ChangedMembers> changes, int depth,
                                              const std::map<std::string, std::string>& kept,
                                              const std::function<std::optional<std::string>(const std::string&)>& fold,
                                              const std::function<std::optional<std::string>(ReadMember&)>& changed,
                                              const std::function<void(const std::string&)>& gone) {
  const auto piece = [](std::string_view of, std::size_t begin, std::size_t end) {
    return of.substr(begin, end - begin);
  };
  bool load_whole = false;
  std::set<std::string> replaced;
  std::set<std::string> read_keys;
  for (const auto& change : changes) {
    const auto kept_members = piece(kept_text, change.kept_begin, change.kept_end);
    const auto keys = kept_members.empty() ? std::vector<std::string>() : member_keys(kept_members, depth);
    if (!keys) return std::nullopt;
    for (const auto& key : *keys) {
      auto folded = fold(key);
      if (!folded || !kept.contains(*folded)) load_whole = true;
      if (folded) replaced.insert(*std::move(folded));
    }
    const auto members = piece(text, change.text_begin, change.text_end);
    const bool read = members.empty() || read_members(members, depth, [&](ReadMember& member) {
                        if (load_whole) return true;
                        const auto key = changed(member);
                        if (!key || !read_keys.insert(*key).second) load_whole = true;
                        return true;
                      });
    if (!read) return std::nullopt;
  }
  // Compared after all changes, since a member may leave one stretch and turn up in another. If b
  // gives way to a while a also stands in an unchanged stretch, a is kept but not replaced, so it
  // is listed twice.
  for (const auto& key : read_keys) {
    if (kept.contains(key) && !replaced.contains(key)) load_whole = true;
  }
  // Returns before gone is told anything, as read_keys may be incomplete by now.
  if (load_whole) return true;
  for (const auto& key : replaced) {
    if (!read_keys.contains(key)) gone(key);
  }
  return false;
}

}  // namespace tarvelix::platform::standin
