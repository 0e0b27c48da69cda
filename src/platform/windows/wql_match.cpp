// How a WQL condition judges a row: comparisons, LIKE patterns and the
// joins. Texts compare by code point with ASCII letters folded, which is
// what the names and identifiers in our queries need.

#include <cstdint>

#include "core/utf8.h"
#include "platform/windows/wql.h"

namespace tarvelix::platform {
namespace {

// Folds to upper case, and only a to z; "é" and "É" stay different.
char32_t fold(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// Malformed UTF-8 becomes U+FFFD, so bad input still compares. next_code_point moves `pos`, and
// the loop ends only because it does.
std::u32string folded_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    out += fold(core::next_code_point(text, pos).value_or(U'\uFFFD'));
  }
  return out;
}

// One element of a LIKE pattern.
struct PatternItem {
  enum class Kind { literal, any_one, any_run, set } kind = Kind::literal;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // for set

  static PatternItem of(Kind kind, char32_t literal = 0) {
    PatternItem item;
    item.kind = kind;
    item.literal = literal;
    return item;
  }

  // Both the pattern and `c` must be folded already, as the comparison is exact. A "%" accepts
  // nothing here because matches() deals with it before asking.
  bool accepts(char32_t c) const {
    switch (kind) {
      case Kind::literal: return c == literal;
      case Kind::any_one: return true;
      case Kind::any_run: return false;
      case Kind::set: break;
    }
    bool inside = false;
    for (const auto& [low, high] : ranges) inside = inside || (c >= low && c <= high);
    // For "[^A-C]", B is inside and so refused, while D is outside and accepted.
    return inside != negated;
  }
};

struct Pattern {
  std::vector<PatternItem> items;
  std::string error;
};

// Splits a pattern into items, or stops at the first mistake with `error` set; the items read
// until then are not to be used. Folding comes first, so range ends are compared in upper case:
// "[b-D]" reads as B to D.
Pattern read_pattern(std::string_view text) {
  const std::u32string chars = folded_code_points(text);
  Pattern pattern;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'%') {
      pattern.items.push_back(PatternItem::of(PatternItem::Kind::any_run));
    } else if (c == U'_') {
      pattern.items.push_back(PatternItem::of(PatternItem::Kind::any_one));
    } else if (c != U'[') {
      pattern.items.push_back(PatternItem::of(PatternItem::Kind::literal, c));
    } else {
      PatternItem set = PatternItem::of(PatternItem::Kind::set);
      std::size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'^') {
        set.negated = true;
        ++j;
      }
      // On leaving this loop, `j` is at the closing bracket or at the end of the pattern.
      for (; j < chars.size() && chars[j] != U']'; ++j) {
        // "a-z" is a range; a "-" first or last stands for itself.
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          if (chars[j] > chars[j + 2]) {
            pattern.error = "a range runs backwards in the LIKE pattern";
            return pattern;
          }
          set.ranges.emplace_back(chars[j], chars[j + 2]);
          // Steps over the "-" and the upper end, of which the loop's own ++j then takes the last;
          // "[a-cx]" gives the ranges A-C and X-X.
          j += 2;
        } else {
          set.ranges.emplace_back(chars[j], chars[j]);
        }
      }
      if (j == chars.size()) {
        pattern.error = "the LIKE pattern has a \"[\" without \"]\"";
        return pattern;
      }
      // Both "[]" and "[^]" end up here.
      if (set.ranges.empty()) {
        pattern.error = "the LIKE pattern has an empty \"[]\"";
        return pattern;
      }
      pattern.items.push_back(std::move(set));
      // Resumes after the "]", as the outer loop adds one.
      i = j;
    }
  }
  return pattern;
}

// Wildcard matching with one remembered "%" to fall back to: each "%"
// only ever needs to retry the latest one.
bool matches(const std::u32string& text, const std::vector<PatternItem>& items) {
  std::size_t t = 0, p = 0;
  // items.size() stands for "no % seen yet".
  std::size_t star = items.size(), star_text = 0;
  while (t < text.size()) {
    if (p < items.size() && items[p].kind == PatternItem::Kind::any_run) {
      // The "%" first takes no characters; the fallback below lets it take one more at each retry.
      star = p++;
      star_text = t;
    } else if (p < items.size() && items[p].accepts(text[t])) {
      ++p;
      ++t;
    } else if (star != items.size()) {
      // For "A%BD" against "ABCBD", the B at index 1 matches but C is not D, so the "%" takes that
      // B and then the C, and the second B and the D match.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < items.size() && items[p].kind == PatternItem::Kind::any_run) ++p;
  // The text is used up; items left other than "%" would still need a character, so they mean no
  // match.
  return p == items.size();
}

// Whether the value equals the literal; nullopt when the two cannot be
// compared (null, arrays, different kinds), which satisfies neither = nor <>.
std::optional<bool> equals(const WmiValue& value, const WmiValue& literal) {
  if (value.is_null() || value.is_array()) return std::nullopt;
  if (const auto* text = literal.as_text()) {
    const auto* own = value.as_text();
    if (!own) return std::nullopt;
    return folded_code_points(*own) == folded_code_points(*text);
  }
  if (const auto flag = literal.as_bool()) {
    const auto own = value.as_bool();
    if (!own) return std::nullopt;
    return *own == *flag;
  }
  // Two integers are compared exactly, without going through double, which cannot hold every
  // integer above 2^53.
  if (const auto number = literal.as_int64(); number && value.is_integer()) {
    if (const auto own = value.as_int64()) return *own == *number;
    return false;  // a uint64 above every sint64
  }
  // The literal must be a number by now. The parser never leaves a null one here, since it turns
  // "= NULL" into IS NULL.
  const auto wanted = literal.as_real() ? *literal.as_real() : static_cast<double>(*literal.as_int64());
  if (const auto own = value.as_real()) return *own == wanted;
  if (value.is_integer()) {
    const auto own = value.as_int64();
    return own ? static_cast<double>(*own) == wanted : static_cast<double>(*value.as_uint64()) == wanted;
  }
  return std::nullopt;
}

bool comparison_matches(const WqlComparison& comparison, const WmiRow& row) {
  static const WmiValue null;
  const WmiValue* found = row.find(comparison.property);
  // An absent property reads as null, so IS NULL holds for it.
  const WmiValue& value = found ? *found : null;
  switch (comparison.op) {
    case WqlOperator::is_null: return value.is_null();
    case WqlOperator::is_not_null: return !value.is_null();
    case WqlOperator::like: {
      const auto* text = value.as_text();
      // The literal must be a text, which the parser ensures for LIKE. A value of another kind
      // does not match.
      return text && wql_like(*text, *comparison.literal.as_text());
    }
    case WqlOperator::equal: return equals(value, comparison.literal).value_or(false);
    // Values that cannot be compared count as equal here, so that the negation gives false: `Name
    // <> 'x'` does not match a row whose Name is null.
    case WqlOperator::not_equal: return !equals(value, comparison.literal).value_or(true);
  }
  return false;
}

}  // namespace

bool wql_like(std::string_view text, std::string_view pattern) {
  const auto read = read_pattern(pattern);
  // A faulty pattern matches nothing; parse_wql refuses such a pattern beforehand.
  return read.error.empty() && matches(folded_code_points(text), read.items);
}

std::optional<std::string> wql_like_pattern_error(std::string_view pattern) {
  auto read = read_pattern(pattern);
  if (read.error.empty()) return std::nullopt;
  return std::move(read.error);
}

// Walks the condition tree and stops at the first operand that decides. A join without operands is
// true for all_of and false for any_of, though the parser builds joins of two or more.
bool wql_condition_matches(const WqlCondition& condition, const WmiRow& row) {
  switch (condition.kind) {
    case WqlCondition::Kind::comparison: return comparison_matches(condition.comparison, row);
    case WqlCondition::Kind::all_of:
      for (const auto& operand : condition.operands) {
        if (!wql_condition_matches(operand, row)) return false;
      }
      return true;
    case WqlCondition::Kind::any_of:
      for (const auto& operand : condition.operands) {
        if (wql_condition_matches(operand, row)) return true;
      }
      return false;
  }
  return false;
}

}  // namespace tarvelix::platform
