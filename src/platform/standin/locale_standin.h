#pragma once
// The stand-in locale: what a test seeds for each item, so that the answers
// Linux cannot give (a failed read, a pattern that is not well-formed
// UTF-16) can be reached. An unseeded item fails with invalid_parameter,
// as an item Windows does not know does.

#include <expected>
#include <map>
#include <mutex>
#include <string>

#include "platform/user_locale.h"

namespace tarvelix::platform::standin {

class LocaleStandin final : public Locale {
 public:
  void seed(LocaleItem item, std::expected<std::u16string, WindowsError> answer);

  std::expected<std::u16string, WindowsError> user_default_info(LocaleItem item) const override;

 private:
  mutable std::mutex mutex_;
  std::map<LocaleItem, std::expected<std::u16string, WindowsError>> items_;
};

}  // namespace tarvelix::platform::standin
