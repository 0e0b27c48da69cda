#include "core/json_text_reader.h"

#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

namespace tarvelix::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a well-formed number token that does not fit a double: true when it is
// too small (it then reads as zero), false when it is too large.
bool underflows(std::string_view token) {
  const std::size_t start = token.front() == '-' ? 1 : 0;
  const std::size_t exp_at = std::min(token.find_first_of("eE"), token.size());
  const std::size_t point_at = std::min(token.find('.'), exp_at);

  long long exponent = 0;
  if (exp_at < token.size()) {
    std::size_t i = exp_at + 1;
    const bool negative = token[i] == '-';
    if (token[i] == '-' || token[i] == '+') ++i;
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::string_view whole = token.substr(start, point_at - start);
  if (whole != "0") return static_cast<long long>(whole.size()) - 1 + exponent < 0;
  const std::string_view fraction =
      point_at < exp_at ? token.substr(point_at + 1, exp_at - point_at - 1) : std::string_view{};
  const auto zeros = static_cast<long long>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  return exponent - zeros - 1 < 0;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  decode::Result<TextValue> document() {
    TextValue root;
    if (value(root, 0)) {
      skip_space();
      if (!at_end()) fail("trailing characters", pos_);
    }
    if (failure_) return std::unexpected(failure_->reason + text_position(text_, failure_->offset));
    return root;
  }

 private:
  struct Failure {
    std::string reason;
    std::size_t offset;
  };

  bool fail(std::string reason, std::size_t offset) {
    failure_ = Failure{std::move(reason), offset};
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool value(TextValue& out, std::size_t depth) {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value", pos_);
    out.first = pos_;
    switch (peek()) {
      case 'n': return literal("null", nullptr, out);
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out.scalar = std::move(s);
        out.last = pos_ - 1;
        return true;
      }
      case '{':
      case '[':
        if (depth >= kMaxJsonDepth) return fail("recursion limit exceeded", pos_);
        return peek() == '{' ? object(out, depth) : array(out, depth);
      default:
        if (peek() == '-' || is_digit(peek())) return number(out);
        return fail("expected value", pos_);
    }
  }

  bool literal(std::string_view word, Json v, TextValue& out) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value", pos_);
      if (peek() != c) return fail("expected ident", pos_);
      ++pos_;
    }
    out.scalar = std::move(v);
    out.last = pos_ - 1;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else {
        const std::size_t start = pos_;
        if (!next_code_point(text_, pos_)) return fail("invalid unicode code point", start);
        out += text_.substr(start, pos_ - start);
      }
    }
  }

  bool escape(std::string& out) {
    ++pos_;  // backslash
    if (at_end()) return fail("EOF while parsing a string", pos_);
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape", pos_ - 1);
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point", pos_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape", pos_ - 1);
      pos_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool hex4(std::uint32_t& cp) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char c = peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return fail("invalid escape", pos_);
      cp = cp * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  // Consumes one or more digits; fails on none.
  bool digits() {
    if (at_end()) return fail("EOF while parsing a value", pos_);
    if (!is_digit(peek())) return fail("invalid number", pos_);
    while (!at_end() && is_digit(peek())) ++pos_;
    return true;
  }

  // Integers without fraction or exponent stay integers (unsigned when not
  // negative); everything else, and integers beyond 64 bits, become doubles.
  bool number(TextValue& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!at_end() && peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fail("invalid number", pos_);
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integral = false;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integral = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    out.last = pos_ - 1;

    if (integral) {
      const std::string_view magnitude_text = token.substr(negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(magnitude_text.data(), magnitude_text.data() + magnitude_text.size(), magnitude);
      constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (ec == std::errc{} && !negative) {
        out.scalar = magnitude;
        return true;
      }
      if (ec == std::errc{} && magnitude != 0 && magnitude <= kMinMagnitude) {
        out.scalar = -static_cast<std::int64_t>(magnitude - 1) - 1;
        return true;
      }
      // -0 and integers beyond 64 bits read as floating point
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec == std::errc::result_out_of_range) {
      if (!underflows(token)) return fail("number out of range", out.last);
      d = negative ? -0.0 : 0.0;
    }
    out.scalar = d;
    return true;
  }

  bool object(TextValue& out, std::size_t depth) {
    out.kind = TextValue::Kind::object;
    ++pos_;  // {
    skip_space();
    if (at_end()) return fail("EOF while parsing an object", pos_);
    if (peek() == '}') return close(out);
    while (true) {
      if (peek() != '"') return fail("key must be a string", pos_);
      TextMember member;
      if (!string(member.key)) return false;
      member.key_last = pos_ - 1;
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() != ':') return fail("expected `:`", pos_);
      ++pos_;
      if (!value(member.value, depth + 1)) return false;
      out.members.push_back(std::move(member));
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() == '}') return close(out);
      if (peek() != ',') return fail("expected `,` or `}`", pos_);
      ++pos_;
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() == '}') return fail("trailing comma", pos_);
    }
  }

  bool array(TextValue& out, std::size_t depth) {
    out.kind = TextValue::Kind::array;
    ++pos_;  // [
    skip_space();
    if (at_end()) return fail("EOF while parsing a list", pos_);
    if (peek() == ']') return close(out);
    while (true) {
      TextValue element;
      if (!value(element, depth + 1)) return false;
      out.elements.push_back(std::move(element));
      skip_space();
      if (at_end()) return fail("EOF while parsing a list", pos_);
      if (peek() == ']') return close(out);
      if (peek() != ',') return fail("expected `,` or `]`", pos_);
      ++pos_;
      skip_space();
      if (at_end()) return fail("EOF while parsing a list", pos_);
      if (peek() == ']') return fail("trailing comma", pos_);
    }
  }

  bool close(TextValue& out) {
    out.last = pos_++;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace

Json TextValue::json() const {
  switch (kind) {
    case Kind::object: {
      Json out = Json::object();
      for (const TextMember& member : members) out[member.key] = member.value.json();
      return out;
    }
    case Kind::array: {
      Json out = Json::array();
      for (const TextValue& element : elements) out.push_back(element.json());
      return out;
    }
    case Kind::scalar: break;
  }
  return scalar;
}

decode::Result<TextValue> read_json_text(std::string_view text) { return Reader(text).document(); }

std::string text_position(std::string_view text, std::size_t offset) {
  // Counted up to and including the character at `offset`, the way a
  // streaming reader reports where it stood.
  const std::size_t end = std::min(offset + 1, text.size());
  const std::string_view head = text.substr(0, end);
  const std::size_t newline = head.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto line = 1 + std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

}  // namespace tarvelix::core
