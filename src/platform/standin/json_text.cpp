#include "platform/standin/json_text.h"

#include <algorithm>
#include <unordered_map>

namespace tarvelix::platform::standin {
namespace {

constexpr int indent_width = 2;

std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth * indent_width), ' '); }

// What closes an object standing `depth` levels in that has members.
std::string object_end(int depth) { return "\n" + indent(depth) + "}"; }

// The length of the string, number, literal, object or array at the start of
// `text`, found by its quotes and brackets alone: a number or a literal ends
// before the comma, line end or bracket after it. Nothing when it does not
// end, or nests deeper than `levels`.
std::optional<std::size_t> extent(std::string_view text, std::size_t levels) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        if (i >= text.size()) return std::nullopt;
        break;
      case '{':
      case '[':
        if (++depth > levels) return std::nullopt;
        break;
      case '}':
      case ']':
        if (depth == 0) return i;
        --depth;
        break;
      case ',':
      case '\n':
        if (depth == 0) return i;
        break;
      default: break;
    }
    if (depth == 0 && (text[i] == '"' || text[i] == '}' || text[i] == ']')) return i + 1;
  }
  if (depth != 0) return std::nullopt;
  return text.size();
}

// Whether a member is followed by the next one or by the end of its object.
bool ends_member_of(std::string_view after, std::string_view object_end) {
  return after.starts_with(',') || after.starts_with(object_end);
}

struct Walked {
  std::size_t length = 0;
  std::size_t members = 0;
};

// The object at the start of `text`, standing `depth` levels in: `member`
// gives the length of the member at the start of the text it is given, the
// member's index first.
std::optional<Walked> walk_members(
    std::string_view text, int depth,
    const std::function<std::optional<std::size_t>(std::size_t, std::string_view)>& member) {
  if (text.starts_with("{}")) return Walked{2, 0};
  if (!text.starts_with('{')) return std::nullopt;
  const std::string lead = "\n" + indent(depth + 1);
  const std::string end = object_end(depth);
  std::size_t at = 1;
  for (std::size_t index = 0;; ++index) {
    if (!text.substr(at).starts_with(lead)) return std::nullopt;
    at += lead.size();
    const auto length = member(index, text.substr(at));
    if (!length) return std::nullopt;
    at += *length;
    const auto after = text.substr(at);
    if (after.starts_with(',')) {
      ++at;
    } else if (after.starts_with(end)) {
      return Walked{at + end.size(), index + 1};
    } else {
      return std::nullopt;
    }
  }
}

// The text of a member's key, quotes and all.
std::optional<std::string_view> key_of_member(std::string_view member) {
  if (!member.starts_with('"')) return std::nullopt;
  const auto length = extent(member, 0);
  if (!length) return std::nullopt;
  return member.substr(0, *length);
}

}  // namespace

std::string json_text(const core::Json& value, int depth) {
  const std::string text = value.dump(indent_width, ' ', false, core::Json::error_handler_t::replace);
  if (depth == 0) return text;
  // Strings have their line ends escaped, so every line end is the layout's.
  const std::string indent(static_cast<std::size_t>(depth * indent_width), ' ');
  std::string indented;
  indented.reserve(text.size() + text.size() / 8);
  std::size_t from = 0;
  for (auto end = text.find('\n'); end != std::string::npos; from = end + 1, end = text.find('\n', from)) {
    indented.append(text, from, end + 1 - from);
    indented += indent;
  }
  indented.append(text, from);
  return indented;
}

std::string member_text(std::string_view key, std::string_view value_text) {
  std::string text = core::to_json_text(core::Json(key));
  text += ": ";
  text += value_text;
  return text;
}

std::vector<std::string_view> object_pieces(const MemberTexts& members, int depth, std::vector<std::string>& kept) {
  kept.clear();
  if (members.empty()) return {"{}"};
  // Room for every lead and the end at once, so that no piece's text moves.
  kept.reserve(members.size() + 1);
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * members.size() + 1);
  const auto member_indent = indent(depth + 1);
  for (const auto& [key, value_text] : members) {
    pieces.push_back(kept.emplace_back((kept.empty() ? "{\n" : ",\n") + member_indent + member_text(key, "")));
    pieces.push_back(value_text);
  }
  pieces.push_back(kept.emplace_back(object_end(depth)));
  return pieces;
}

std::string member_lead(std::string_view key, int depth) { return "\n" + indent(depth + 1) + member_text(key, ""); }

ObjectAppender::ObjectAppender(std::string& out, int depth) : out_(out), depth_(depth) { out_ += '{'; }

void ObjectAppender::key(std::string_view key) {
  next();
  out_ += core::to_json_text(core::Json(key));
  out_ += ": ";
}

void ObjectAppender::member(std::string_view member_text) {
  next();
  out_ += member_text;
}

void ObjectAppender::end() {
  if (!empty_) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_ * indent_width), ' ');
  }
  out_ += '}';
}

void ObjectAppender::next() {
  out_ += empty_ ? "\n" : ",\n";
  empty_ = false;
  out_.append(static_cast<std::size_t>((depth_ + 1) * indent_width), ' ');
}

bool ends_member(std::string_view after, int depth) { return ends_member_of(after, object_end(depth)); }

std::optional<std::size_t> read_value(std::string_view text, int depth, core::Json& value) {
  const auto length = extent(text, core::kMaxJsonDepth - static_cast<std::size_t>(depth));
  if (!length) return std::nullopt;
  const auto piece = text.substr(0, *length);
  auto read = core::read_json(piece);
  if (!read || json_text(*read, depth) != piece) return std::nullopt;
  value = *std::move(read);
  return length;
}

namespace {

// The member at the start of `rest` whose key's text is `key`, read and
// checked to stand as the layout writes it.
bool read_member(std::string_view rest, std::string_view key, int depth, ReadMember& read) {
  auto key_json = core::read_json(key);
  if (!key_json || !key_json->is_string()) return false;
  read.key = key_json->get<std::string>();
  const auto lead = member_text(read.key, "");
  if (!rest.starts_with(lead)) return false;
  const auto value_length = read_value(rest.substr(lead.size()), depth + 1, read.value);
  if (!value_length) return false;
  read.text = rest.substr(0, lead.size() + *value_length);
  return true;
}

}  // namespace

std::optional<std::size_t> read_object_members(std::string_view text, int depth,
                                               const std::vector<std::string_view>& known,
                                               const std::function<bool(ReadMember&)>& member) {
  const std::string end = object_end(depth);
  std::size_t next_known = 0;
  // Members in a row not found in order; after two the known keys are looked up.
  int misses = 0;
  std::unordered_map<std::string_view, std::size_t> known_by_key;
  const auto is_known = [&](std::size_t index, std::string_view rest) {
    return index < known.size() && rest.starts_with(known[index]) &&
           ends_member_of(rest.substr(known[index].size()), end);
  };
  const auto known_with_key = [&](std::string_view key) -> std::optional<std::size_t> {
    if (next_known < known.size() && known[next_known].starts_with(key) && known[next_known].size() > key.size() &&
        known[next_known][key.size()] == ':') {
      return next_known;
    }
    if (misses < 2) return std::nullopt;
    if (known_by_key.empty()) {
      for (std::size_t index = next_known; index < known.size(); ++index) {
        if (const auto known_key = key_of_member(known[index])) known_by_key.emplace(*known_key, index);
      }
    }
    const auto found = known_by_key.find(key);
    if (found == known_by_key.end() || found->second < next_known) return std::nullopt;
    return found->second;
  };
  const auto walked = walk_members(text, depth, [&](std::size_t, std::string_view rest) -> std::optional<std::size_t> {
    ReadMember read;
    std::optional<std::size_t> found;
    if (is_known(next_known, rest)) {
      found = next_known;
    } else if (is_known(next_known + 1, rest)) {
      found = next_known + 1;
    }
    // A member taken by comparison needs no look at its key.
    const auto key = found ? std::optional<std::string_view>() : key_of_member(rest);
    if (!found) {
      if (!key) return std::nullopt;
      ++misses;
      if (const auto same_key = known_with_key(*key)) {
        if (is_known(*same_key, rest)) {
          found = same_key;
        } else {
          next_known = *same_key + 1;  // a known member whose value changed
        }
      }
    }
    if (found) {
      misses = 0;
      next_known = *found + 1;
      read.known = found;
      read.text = rest.substr(0, known[*found].size());
    } else if (!read_member(rest, *key, depth, read)) {
      return std::nullopt;
    }
    if (!member(read)) return std::nullopt;
    return read.text.size();
  });
  if (!walked) return std::nullopt;
  return walked->length;
}

std::optional<std::size_t> read_named_members(
    std::string_view text, int depth, const std::vector<std::string_view>& names,
    const std::function<std::optional<std::size_t>(std::size_t, std::string_view)>& value) {
  const auto walked =
      walk_members(text, depth, [&](std::size_t index, std::string_view rest) -> std::optional<std::size_t> {
        if (index >= names.size()) return std::nullopt;
        const auto lead = member_text(names[index], "");
        if (!rest.starts_with(lead)) return std::nullopt;
        const auto length = value(index, rest.substr(lead.size()));
        if (!length) return std::nullopt;
        return lead.size() + *length;
      });
  if (!walked || walked->members != names.size()) return std::nullopt;
  return walked->length;
}

namespace {

// The lines of an object standing `depth` levels in, after a line end: a
// member's first line starts with `lead`, the lines within a member with
// `within`, the object's last line with `close`.
struct ObjectLines {
  explicit ObjectLines(int depth)
      : within(indent(depth + 1)), lead(within + '"'), close(indent(depth) + '}'), separator(",\n" + within) {}

  std::string within;
  std::string lead;
  std::string close;
  std::string separator;  // from a member's end (its comma) to the next member's key
};

// The start (its key) of the member that holds position `at` of `text` or
// ends there, found by the lines above it, none before `floor`.
std::optional<std::size_t> member_start(std::string_view text, std::size_t at, std::size_t floor,
                                        const ObjectLines& lines) {
  for (std::size_t line_end = at; line_end > floor;) {
    const auto newline = text.rfind('\n', line_end - 1);
    if (newline == std::string_view::npos || newline < floor) return std::nullopt;
    const auto line = text.substr(newline + 1);
    const auto key = newline + lines.lead.size();
    if (line.starts_with(lines.lead) && key <= at) return key;
    if (!line.starts_with(lines.within)) return std::nullopt;  // the object's own first line
    line_end = newline;
  }
  return std::nullopt;
}

// The end of the member whose key is at `start`: its comma before the next
// member, or the line end before its object's last line.
std::optional<std::size_t> member_end(std::string_view text, std::size_t start, const ObjectLines& lines) {
  for (auto newline = text.find('\n', start); newline != std::string_view::npos;
       newline = text.find('\n', newline + 1)) {
    const auto line = text.substr(newline + 1);
    if (line.starts_with(lines.lead)) return text[newline - 1] == ',' ? std::optional(newline - 1) : std::nullopt;
    if (line.starts_with(lines.close)) return newline;
    if (!line.starts_with(lines.within)) return std::nullopt;
  }
  return std::nullopt;
}

// The ends of the members in a row from the one whose key is at `start`, at
// most `most` of them.
std::vector<std::size_t> member_ends(std::string_view text, std::size_t start, std::size_t most,
                                     const ObjectLines& lines) {
  std::vector<std::size_t> ends;
  for (std::optional<std::size_t> next = start; next && ends.size() < most;) {
    const auto end = member_end(text, *next, lines);
    if (!end) break;
    ends.push_back(*end);
    next = text[*end] == ',' ? std::optional(*end + lines.separator.size()) : std::nullopt;
  }
  return ends;
}

// How far the texts must agree after a change ending at `end` of `kept`
// for the change to be taken: to the end of the next member, or past its
// object's last line; no more than a stretch.
std::size_t agreement_after(std::string_view kept, std::size_t end, const ObjectLines& lines) {
  constexpr std::size_t stretch = 128;
  std::optional<std::size_t> until = end + 1 + lines.close.size();
  if (kept[end] == ',') until = member_end(kept, end + lines.separator.size(), lines);
  return std::min({until.value_or(kept.size()), kept.size(), end + stretch}) - end;
}

// The fewest members, from those whose keys are at `kept_begin` and
// `text_begin`, after which the two texts agree again, one member at least
// on each side; nothing when no few do.
std::optional<ChangedMembers> members_until_agreeing(std::string_view text, std::string_view kept,
                                                     std::size_t text_begin, std::size_t kept_begin,
                                                     const ObjectLines& lines) {
  constexpr std::size_t most = 9;
  const auto kept_ends = member_ends(kept, kept_begin, most, lines);
  const auto text_ends = member_ends(text, text_begin, most, lines);
  for (std::size_t total = 2; total <= kept_ends.size() + text_ends.size(); ++total) {
    for (std::size_t in_kept = 1; in_kept < total; ++in_kept) {
      const auto in_text = total - in_kept;
      if (in_kept > kept_ends.size() || in_text > text_ends.size()) continue;
      const auto kept_end = kept_ends[in_kept - 1];
      const auto text_end = text_ends[in_text - 1];
      const auto agreeing = kept.substr(kept_end, agreement_after(kept, kept_end, lines));
      if (common_length(text.substr(text_end), agreeing) == agreeing.size()) {
        return ChangedMembers{kept_begin, kept_end, text_begin, text_end};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ObjectChanges> changed_members(std::string_view text, std::string_view kept, int depth) {
  if (!kept.starts_with('{')) return std::nullopt;
  const ObjectLines lines(depth);
  ObjectChanges found;
  std::size_t at_text = 0;
  std::size_t at_kept = 0;
  while (true) {
    const auto same = common_length(text.substr(at_text), kept.substr(at_kept));
    at_text += same;
    at_kept += same;
    if (at_kept == kept.size()) {
      found.length = at_text;
      return found;
    }
    // The two agree from the last change's end up to here.
    const auto floor = found.changes.empty() ? 0 : found.changes.back().kept_end;
    const auto kept_begin = member_start(kept, at_kept, floor, lines);
    if (!kept_begin) return std::nullopt;
    const auto change = members_until_agreeing(text, kept, at_text - (at_kept - *kept_begin), *kept_begin, lines);
    if (!change) return std::nullopt;
    at_text = change->text_end;
    at_kept = change->kept_end;
    found.changes.push_back(*change);
  }
}

namespace {

// Drops from the ends of `edited` the members that the edit left as they
// were, each with the separator between it and the rest: they need no
// reading again. One side may end with no member (an edit that only adds or
// removes), never both.
void drop_members_kept_as_they_were(std::string_view kept, EditedMembers& edited, const ObjectLines& lines) {
  auto& change = edited.change;
  auto& members = edited.members;
  const auto& separator = lines.separator;
  while (change.kept_begin < change.kept_end) {
    const auto end = member_end(kept, change.kept_begin, lines);
    if (!end || *end > change.kept_end) return;
    const auto member = kept.substr(change.kept_begin, *end - change.kept_begin);
    const bool last_kept = *end == change.kept_end;
    const bool last_edited = members.size() == member.size();
    if (!members.starts_with(member) || (last_kept && last_edited) ||
        (!last_edited && members.compare(member.size(), separator.size(), separator) != 0)) {
      break;
    }
    change.kept_begin = last_kept ? *end : *end + separator.size();
    members.erase(0, last_edited ? member.size() : member.size() + separator.size());
  }
  while (change.kept_begin < change.kept_end) {
    const auto start = member_start(kept, change.kept_end - 1, change.kept_begin, lines);
    const auto begin = start ? *start : change.kept_begin;
    const auto member = kept.substr(begin, change.kept_end - begin);
    if (begin != change.kept_begin && kept.substr(begin - separator.size(), separator.size()) != separator) return;
    const bool last_kept = begin == change.kept_begin;
    const bool last_edited = members.size() == member.size();
    if (!members.ends_with(member) || (last_kept && last_edited) ||
        (!last_edited &&
         members.compare(members.size() - member.size() - separator.size(), separator.size(), separator) != 0)) {
      break;
    }
    change.kept_end = last_kept ? begin : begin - separator.size();
    members.resize(members.size() - (last_edited ? member.size() : member.size() + separator.size()));
  }
}

}  // namespace

std::optional<EditedMembers> edited_members(std::string_view kept, const TextEdit& edit, int depth) {
  const auto& [head, tail, middle] = edit;
  if (head + tail > kept.size()) return std::nullopt;
  const ObjectLines lines(depth);
  const auto edit_end = kept.size() - tail;
  // From the member that holds the edit's start or ends there to the first
  // whose end lies in what the edit keeps after it.
  const auto begin = member_start(kept, head, 0, lines);
  if (!begin) return std::nullopt;
  auto end = member_end(kept, *begin, lines);
  while (end && *end < edit_end) {
    end = kept[*end] == ',' ? member_end(kept, *end + lines.separator.size(), lines) : std::nullopt;
  }
  if (!end) return std::nullopt;
  EditedMembers edited{.change = {.kept_begin = *begin, .kept_end = *end}, .members = {}};
  edited.members.reserve(head - *begin + middle.size() + *end - edit_end);
  edited.members.append(kept.substr(*begin, head - *begin));
  edited.members.append(middle);
  edited.members.append(kept.substr(edit_end, *end - edit_end));
  if (edited.members.empty()) return std::nullopt;
  drop_members_kept_as_they_were(kept, edited, lines);
  edited.change.text_end = edited.members.size();
  return edited;
}

bool read_members(std::string_view members, int depth, const std::function<bool(ReadMember&)>& member) {
  const std::string separator = ObjectLines(depth).separator;
  for (std::size_t at = 0;;) {
    const auto rest = members.substr(at);
    const auto key = key_of_member(rest);
    ReadMember read;
    if (!key || !read_member(rest, *key, depth, read) || !member(read)) return false;
    at += read.text.size();
    if (at == members.size()) return true;
    if (!members.substr(at).starts_with(separator)) return false;
    at += separator.size();
  }
}

std::optional<std::vector<std::string>> member_keys(std::string_view members, int depth) {
  const auto next_key = ObjectLines(depth).separator + '"';
  std::vector<std::string> keys;
  for (std::size_t at = 0;;) {
    const auto key = key_of_member(members.substr(at));
    if (!key) return std::nullopt;
    const auto read = core::read_json(*key);
    if (!read || !read->is_string()) return std::nullopt;
    keys.push_back(read->get<std::string>());
    const auto next = members.find(next_key, at);
    if (next == std::string_view::npos) return keys;
    at = next + next_key.size() - 1;
  }
}

}  // namespace tarvelix::platform::standin
