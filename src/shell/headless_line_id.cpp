#include "shell/headless_line_id.h"

#include <algorithm>
#include <string>

namespace tarvelix::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks the line's form without building or decoding anything, so a
// member the reader refused is passed over; containers are walked with a
// stack of their closers, not by recursion.
class FormWalker {
 public:
  explicit FormWalker(std::string_view text) : text_(text) {}

  std::optional<core::Json> id() {
    skip_space();
    if (!take('{')) return std::nullopt;
    std::optional<std::string_view> id_text;
    skip_space();
    if (!take('}')) {
      do {
        skip_space();
        const std::size_t key_at = pos_;
        if (!string()) return std::nullopt;
        const auto key = core::read_json(text_.substr(key_at, pos_ - key_at));
        const bool is_id = key && *key == "id";
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        const std::size_t value_at = pos_;
        std::size_t depth = 0;
        if (!value(depth)) return std::nullopt;
        // The line itself is one level; an id as deep as the limit would be
        // refused with the line, and echoing it recurses once per level.
        if (is_id) {
          id_text = depth < core::kMaxJsonDepth ? std::optional(text_.substr(value_at, pos_ - value_at)) : std::nullopt;
        }
        skip_space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_space();
    if (pos_ != text_.size() || !id_text) return std::nullopt;
    auto id = core::read_json(*id_text);
    if (!id) return std::nullopt;
    return std::move(*id);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // A string from its opening quote to its closing one; an escape hides the
  // character after its backslash.
  bool string() {
    if (!take('"')) return false;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') ++pos_;
    }
    return false;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? of any size.
  bool number() {
    take('-');
    if (!take('0') && !digits()) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool word(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  bool scalar() {
    if (at_end()) return false;
    switch (text_[pos_]) {
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  // A key and its colon, at the start of an object's member.
  bool key() {
    skip_space();
    if (!string()) return false;
    skip_space();
    return take(':');
  }

  // One value; `depth` is the most containers it held open at once.
  bool value(std::size_t& depth) {
    std::string closers;
    for (;;) {
      skip_space();
      if (take('{') || take('[')) {
        closers.push_back(text_[pos_ - 1] == '{' ? '}' : ']');
        depth = std::max(depth, closers.size());
        skip_space();
        if (take(closers.back())) {
          closers.pop_back();
        } else {
          if (closers.back() == '}' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close what it ends, or go on past a comma.
      for (;;) {
        if (closers.empty()) return true;
        skip_space();
        if (take(closers.back())) {
          closers.pop_back();
          continue;
        }
        if (!take(',')) return false;
        if (closers.back() == '}' && !key()) return false;
        break;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<core::Json> id_of_unreadable_line(std::string_view line) { return FormWalker(line).id(); }

}  // namespace tarvelix::shell
