#include "platform/standin/json_text.h"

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
    } else {
      auto key_json = core::read_json(*key);
      if (!key_json || !key_json->is_string()) return std::nullopt;
      read.key = key_json->get<std::string>();
      const auto lead = member_text(read.key, "");
      if (!rest.starts_with(lead)) return std::nullopt;
      const auto value_length = read_value(rest.substr(lead.size()), depth + 1, read.value);
      if (!value_length) return std::nullopt;
      read.text = rest.substr(0, lead.size() + *value_length);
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

}  // namespace tarvelix::platform::standin
