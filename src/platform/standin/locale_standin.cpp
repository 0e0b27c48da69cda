/*
 * Answers each item from a map under one mutex, so seeding and asking may overlap; a later seed
 * replaces the earlier one, and the answer is copied out before unlocking.
 */
#include "platform/standin/locale_standin.h"

#include <utility>

namespace tarvelix::platform::standin {

void LocaleStandin::seed(LocaleItem item, std::expected<std::u16string, WindowsError> answer) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(item, std::move(answer));
}

std::expected<std::u16string, WindowsError> LocaleStandin::user_default_info(LocaleItem item) const {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(item);
  if (found == items_.end()) return std::unexpected(windows_errors::invalid_parameter);
  return found->second;
}

}  // namespace tarvelix::platform::standin
