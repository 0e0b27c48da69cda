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

}  // namespace tarvelix::platform::standin
