#pragma once
// Picks the variable a Windows program would get for a name among entries
// whose names may differ from it in ASCII case; see Environment::get.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

class VariableMatch {
 public:
  explicit VariableMatch(std::string_view wanted) : wanted_(wanted) {}

  void consider(std::string_view name, std::string_view value);
  const std::optional<std::string>& value() const { return value_; }

 private:
  std::string_view wanted_;
  std::string name_;
  std::optional<std::string> value_;
  bool exact_ = false;
};

}  // namespace tarvelix::platform
