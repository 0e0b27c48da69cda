/*
 * Entries arrive one at a time; an exact name settles the choice, otherwise the matching name
 * lowest in byte order wins.
 */
#include "platform/windows/variable_match.h"

#include "core/ascii.h"

namespace tarvelix::platform {

void VariableMatch::consider(std::string_view name, std::string_view value) {
  if (exact_ || wanted_.empty() || !core::equals_ascii_ignoring_case(name, wanted_)) return;
  exact_ = name == wanted_;
  if (value_ && !exact_ && name_ <= name) return;
  name_ = name;
  value_ = std::string(value);
}

}  // namespace tarvelix::platform
