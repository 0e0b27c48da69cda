#include "platform/variable_match.h"

#include <algorithm>

namespace tarvelix::platform {
namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

void VariableMatch::consider(std::string_view name, std::string_view value) {
  if (exact_ || wanted_.empty() || !same_ignoring_case(name, wanted_)) return;
  exact_ = name == wanted_;
  if (value_ && !exact_ && name_ <= name) return;
  name_ = name;
  value_ = std::string(value);
}

}  // namespace tarvelix::platform
