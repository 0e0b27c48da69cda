#include "platform/standin/json_text.h"

namespace tarvelix::platform::standin {
namespace {

constexpr int indent_width = 2;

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

std::string object_text(const std::vector<std::string_view>& members, int depth) {
  if (members.empty()) return "{}";
  const std::size_t inner = static_cast<std::size_t>((depth + 1) * indent_width);
  std::size_t size = 4 + inner;
  for (const auto member : members) size += member.size() + inner + 2;
  std::string text;
  text.reserve(size);
  text += "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += ",\n";
    text.append(inner, ' ');
    text += members[i];
  }
  text += '\n';
  text.append(inner - indent_width, ' ');
  text += '}';
  return text;
}

}  // namespace tarvelix::platform::standin
