// Reads a WQL text into a WqlQuery: a tokenizer and a recursive-descent
// parser over the grammar in wql.h.

#include <charconv>
#include <utility>

#include "core/ascii.h"
#include "platform/windows/wql.h"

namespace tarvelix::platform {
namespace {

// Keywords have no kind of their own; they arrive as names and are told apart by at_keyword() and
// is_keyword(). The end of the text is a token too, so the grammar can test for it like any other.
enum class TokenKind { name, text, number, symbol, end };

// `position` is the byte offset where the token begins, used for error messages.
struct Token {
  TokenKind kind;
  std::size_t position;
  std::string text;  // a name or symbol as written, a text literal unescaped
};

bool is_name_start(char c) { return core::is_ascii_alpha(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || core::is_ascii_digit(c); }

// Looks one token ahead: `token_` is the next token not yet used, and a step that succeeds leaves
// it on the first token after its own part. advance() is the tokenizer, the other steps are the
// grammar. A reader serves for one query() call, as it does not rewind.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<WqlQuery, WqlSyntaxError> query() {
    WqlQuery result;
    // The first advance() loads the first token; before it `token_` is only a placeholder.
    if (!advance() || !expect_keyword("SELECT")) return fail();
    if (!select_list(result.properties) || !expect_keyword("FROM")) return fail();
    if (token_.kind != TokenKind::name || is_keyword()) return fail_at("expected a class name");
    result.class_name = token_.text;
    if (!advance()) return fail();
    if (at_keyword("WHERE")) {
      if (!advance()) return fail();
      auto condition = any_of();
      if (!condition) return fail();
      result.where = *std::move(condition);
    }
    // Anything after a complete query is an error: "SELECT * FROM A B" fails at position 16, on
    // the B.
    if (token_.kind != TokenKind::end) return fail_at("unexpected \"" + token_.text + "\"");
    return result;
  }

 private:
  // Every step returns false (or nullopt) once error_ is set.
  std::unexpected<WqlSyntaxError> fail() const { return std::unexpected(*error_); }
  std::unexpected<WqlSyntaxError> fail_at(std::string message) {
    set_error(token_.position, std::move(message));
    return fail();
  }
  // The first error is kept, since it is the one nearest to the cause. Returning false lets a step
  // report and fail in one statement.
  bool set_error(std::size_t position, std::string message) {
    if (!error_) error_ = WqlSyntaxError{position, std::move(message)};
    return false;
  }

  // Tests the kind as well, so the quoted text 'NULL' is not taken for the keyword.
  bool at_keyword(std::string_view keyword) const {
    return token_.kind == TokenKind::name && same_wmi_name(token_.text, keyword);
  }
  // These words are reserved in any case, so a class or property of such a name cannot be written
  // in a query.
  bool is_keyword() const {
    for (std::string_view keyword :
         {"SELECT", "FROM", "WHERE", "AND", "OR", "LIKE", "IS", "NOT", "NULL", "TRUE", "FALSE"}) {
      if (at_keyword(keyword)) return true;
    }
    return false;
  }
  bool at_symbol(std::string_view symbol) const { return token_.kind == TokenKind::symbol && token_.text == symbol; }
  bool expect_keyword(std::string_view keyword) {
    if (!at_keyword(keyword)) return set_error(token_.position, "expected " + std::string(keyword));
    return advance();
  }
  bool expect_name(std::string& out, std::string_view what) {
    if (token_.kind != TokenKind::name || is_keyword()) {
      return set_error(token_.position, "expected " + std::string(what));
    }
    out = token_.text;
    return advance();
  }

  // Leaves the list empty for "*", which is how WqlQuery marks all properties. After a comma a
  // name is required, so "A, FROM" is refused.
  bool select_list(std::vector<std::string>& properties) {
    if (at_symbol("*")) return advance();
    do {
      if (!properties.empty() && !advance()) return false;  // past the comma
      if (!expect_name(properties.emplace_back(), "a property name or *")) return false;
    } while (at_symbol(","));
    return true;
  }

  std::optional<WqlCondition> any_of() { return joined("OR", WqlCondition::Kind::any_of); }
  std::optional<WqlCondition> all_of() { return joined("AND", WqlCondition::Kind::all_of); }

  // Reads operands for as long as the keyword follows. OR takes its operands from all_of() and AND
  // from primary(), which makes AND bind first: "A = 1 AND B = 2 OR C = 3" becomes
  // any_of(all_of(A, B), C).
  std::optional<WqlCondition> joined(std::string_view keyword, WqlCondition::Kind kind) {
    WqlCondition joined;
    joined.kind = kind;
    do {
      if (!joined.operands.empty() && !advance()) return std::nullopt;
      auto operand = kind == WqlCondition::Kind::any_of ? all_of() : primary();
      if (!operand) return std::nullopt;
      joined.operands.push_back(*std::move(operand));
    } while (at_keyword(keyword));
    // A lone operand is returned as it is, so a plain comparison is not wrapped in joins.
    if (joined.operands.size() == 1) return std::move(joined.operands.front());
    return joined;
  }

  std::optional<WqlCondition> primary() {
    if (at_symbol("(")) {
      if (!advance()) return std::nullopt;
      // Parentheses start again at the OR level and leave no node of their own in the tree.
      auto inner = any_of();
      if (!inner) return std::nullopt;
      if (!at_symbol(")")) {
        set_error(token_.position, "expected )");
        return std::nullopt;
      }
      if (!advance()) return std::nullopt;
      return inner;
    }
    WqlCondition condition;
    auto& comparison = condition.comparison;
    if (!expect_name(comparison.property, "a property name")) return std::nullopt;
    if (!comparison_tail(comparison)) return std::nullopt;
    return condition;
  }

  // Reads what follows the property name and sets the operator and, where there is one, the
  // literal.
  bool comparison_tail(WqlComparison& comparison) {
    if (at_keyword("IS")) {
      if (!advance()) return false;
      comparison.op = WqlOperator::is_null;
      if (at_keyword("NOT")) {
        comparison.op = WqlOperator::is_not_null;
        if (!advance()) return false;
      }
      if (!at_keyword("NULL")) return set_error(token_.position, "expected NULL");
      return advance();
    }
    if (at_keyword("LIKE")) {
      if (!advance()) return false;
      if (token_.kind != TokenKind::text) return set_error(token_.position, "expected a text after LIKE");
      // The pattern is checked while parsing, so a mistake is reported with the position of its
      // text instead of silently matching no row.
      if (auto error = wql_like_pattern_error(token_.text)) return set_error(token_.position, *error);
      comparison.op = WqlOperator::like;
      comparison.literal = WmiValue::text(token_.text);
      return advance();
    }
    if (at_symbol("=")) {
      comparison.op = WqlOperator::equal;
    } else if (at_symbol("<>") || at_symbol("!=")) {
      comparison.op = WqlOperator::not_equal;
    } else {
      return set_error(token_.position, "expected =, <>, !=, LIKE or IS");
    }
    if (!advance() || !literal(comparison.literal)) return false;
    // "= NULL" reads as "IS NULL", as WMI takes it.
    if (comparison.literal.is_null()) {
      // `<> NULL` and `!= NULL` become IS NOT NULL. Without this a null literal would reach the
      // comparison code, which expects a text, boolean or number.
      comparison.op = comparison.op == WqlOperator::equal ? WqlOperator::is_null : WqlOperator::is_not_null;
    }
    return true;
  }

  bool literal(WmiValue& out) {
    if (token_.kind == TokenKind::text) {
      out = WmiValue::text(token_.text);
    } else if (token_.kind == TokenKind::number) {
      // The number must be converted before advance() below replaces the token.
      if (!number(out)) return false;
    } else if (at_keyword("TRUE") || at_keyword("FALSE")) {
      out = WmiValue::boolean(at_keyword("TRUE"));
    } else if (at_keyword("NULL")) {
      out = WmiValue();
    } else {
      return set_error(token_.position, "expected a literal");
    }
    return advance();
  }

  bool number(WmiValue& out) {
    const auto& digits = token_.text;
    const char* last = digits.data() + digits.size();
    // A decimal point decides the type: "5" gives a sint64, "5.0" a real64.
    if (digits.find('.') == std::string::npos) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(digits.data(), last, value);
      // Text that was not read to its end or does not fit is refused: 9223372036854775808 is one
      // too many for int64 and ends in the error below.
      if (error == std::errc() && end == last) {
        out = WmiValue::sint64(value);
        return true;
      }
    } else {
      double value = 0;
      const auto [end, error] = std::from_chars(digits.data(), last, value);
      if (error == std::errc() && end == last) {
        out = WmiValue::real64(value);
        return true;
      }
    }
    return set_error(token_.position, "number out of range: " + digits);
  }

  // Skips blanks and loads the next token. The token is first set to `end` at the current
  // position, so at the end of the text nothing more is needed and errors point there. Calling it
  // again at the end gives `end` once more.
  bool advance() {
    while (pos_ < text_.size() && core::is_ascii_space(text_[pos_])) ++pos_;
    token_ = Token{TokenKind::end, pos_, ""};
    if (pos_ == text_.size()) return true;
    const char c = text_[pos_];
    if (is_name_start(c)) return take(TokenKind::name, scan(is_name_char));
    // A "-" counts only as the sign of a digit directly after it; "- 5" is an unexpected
    // character.
    if (core::is_ascii_digit(c) || (c == '-' && pos_ + 1 < text_.size() && core::is_ascii_digit(text_[pos_ + 1]))) {
      return take_number();
    }
    if (c == '\'' || c == '"') return take_text(c);
    // Longer symbols stand before their first characters, or "<>" would be read as "<" and
    // refused.
    for (std::string_view symbol : {"<>", "!=", "<=", ">=", "*", ",", "(", ")", "=", "<", ">"}) {
      if (text_.substr(pos_).starts_with(symbol)) {
        // Ordering operators are recognised only to name them in the error.
        if (symbol == "<" || symbol == ">" || symbol == "<=" || symbol == ">=") {
          return set_error(pos_, "the operator " + std::string(symbol) + " is not supported");
        }
        return take(TokenKind::symbol, symbol.size());
      }
    }
    return set_error(pos_, "unexpected character \"" + std::string(1, c) + "\"");
  }

  // Measures from the current position without moving it; take() does the moving.
  std::size_t scan(bool (*accept)(char)) const {
    std::size_t end = pos_;
    while (end < text_.size() && accept(text_[end])) ++end;
    return end - pos_;
  }

  bool take(TokenKind kind, std::size_t length) {
    token_.kind = kind;
    token_.text = std::string(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  bool take_number() {
    std::size_t end = pos_ + (text_[pos_] == '-' ? 1 : 0);
    while (end < text_.size() && core::is_ascii_digit(text_[end])) ++end;
    // The point belongs to the number only when a digit follows: "1.5" is one token, while in "1."
    // the number is "1" and the point fails as the next token.
    if (end + 1 < text_.size() && text_[end] == '.' && core::is_ascii_digit(text_[end + 1])) {
      ++end;
      while (end < text_.size() && core::is_ascii_digit(text_[end])) ++end;
    }
    // Keeps "12ab" from being split into a number and a name.
    if (end < text_.size() && is_name_char(text_[end])) {
      return set_error(pos_, "malformed number");
    }
    return take(TokenKind::number, end - pos_);
  }

  // Collects the text without its quotes; the other kind of quote is an ordinary character inside.
  // LIKE patterns are unescaped here as well, before they are read as patterns, so a backslash
  // does not shield a "%" from being a wildcard.
  bool take_text(char quote) {
    token_.kind = TokenKind::text;
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
      if (text_[i] == quote) {
        pos_ = i + 1;
        return true;
      }
      // Moves on to the escaped character, which is added without the quote test: 'a\'b' gives
      // a'b. A backslash as the last character leaves the text unterminated.
      if (text_[i] == '\\' && ++i == text_.size()) break;
      token_.text += text_[i];
    }
    return set_error(token_.position, "unterminated text literal");
  }

  // A view, so the query text must outlive the reader; the tokens and the result hold copies.
  std::string_view text_;
  std::size_t pos_ = 0;
  Token token_{TokenKind::end, 0, ""};
  std::optional<WqlSyntaxError> error_;
};

// Goes depth first from left to right. A property used twice is listed twice, spelled as in the
// query.
void collect_properties(const WqlCondition& condition, std::vector<std::string>& out) {
  if (condition.kind == WqlCondition::Kind::comparison) {
    out.push_back(condition.comparison.property);
    return;
  }
  for (const auto& operand : condition.operands) collect_properties(operand, out);
}

}  // namespace

std::string WqlSyntaxError::text() const { return message + " at position " + std::to_string(position); }

std::expected<WqlQuery, WqlSyntaxError> parse_wql(std::string_view text) { return Reader(text).query(); }

std::vector<std::string> wql_condition_properties(const WqlCondition& condition) {
  std::vector<std::string> properties;
  collect_properties(condition, properties);
  return properties;
}

}  // namespace tarvelix::platform
