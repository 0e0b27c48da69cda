#pragma once
// The part of WQL that our queries use:
//   SELECT * | Name[, Name...] FROM Class [WHERE condition]
// A condition joins comparisons with AND (binding first), OR and
// parentheses. A comparison is `Name = literal`, `Name <> literal` (or
// `!=`), `Name LIKE 'pattern'`, `Name IS NULL` or `Name IS NOT NULL`.
// Literals: '...' or "..." texts (a backslash takes the next character as
// it is, so \" \' \\), integers, decimals, TRUE, FALSE and NULL. Keywords,
// names and text comparisons are without regard to case.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace tarvelix::platform {

enum class WqlOperator { equal, not_equal, like, is_null, is_not_null };

struct WqlComparison {
  std::string property;
  WqlOperator op = WqlOperator::equal;
  // Null, boolean, string, sint64 or real64; null for IS [NOT] NULL.
  WmiValue literal;
};

struct WqlCondition {
  enum class Kind { comparison, all_of, any_of };
  Kind kind = Kind::comparison;
  WqlComparison comparison;            // for comparison
  std::vector<WqlCondition> operands;  // for all_of (AND) and any_of (OR)
};

struct WqlQuery {
  std::vector<std::string> properties;  // empty for "*"
  std::string class_name;
  std::optional<WqlCondition> where;
};

struct WqlSyntaxError {
  std::size_t position;  // byte offset into the query text
  std::string message;

  // "<message> at position <n>".
  std::string text() const;
};

std::expected<WqlQuery, WqlSyntaxError> parse_wql(std::string_view text);

// The property names a condition reads, in the order they appear.
std::vector<std::string> wql_condition_properties(const WqlCondition& condition);

bool wql_condition_matches(const WqlCondition& condition, const WmiRow& row);

// LIKE: "%" any run of characters, "_" one character, "[abc]", "[a-z]" one
// of a set or range, "[^...]" one character outside it; everything else
// stands for itself, without regard to case.
bool wql_like(std::string_view text, std::string_view pattern);
// nullopt for a valid pattern, else what is wrong with it.
std::optional<std::string> wql_like_pattern_error(std::string_view pattern);

}  // namespace tarvelix::platform
