#pragma once
// Locale information as Windows keeps it for the user: the short-date and
// time patterns, Windows picture strings ("dd.MM.yyyy", "h:mm:ss tt") with
// literal text in single quotes.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// The items by their LCTYPE numbers.
enum class LocaleItem : std::uint32_t {
  short_date = 0x1F,     // LOCALE_SSHORTDATE
  time_format = 0x1003,  // LOCALE_STIMEFORMAT
};

class Locale {
 public:
  virtual ~Locale() = default;
  // The item of the user's default locale as UTF-16 units, without the
  // terminating zero (and not checked to be well-formed), or the error code
  // of the failed read.
  virtual std::expected<std::u16string, WindowsError> user_default_info(LocaleItem item) const = 0;
};

}  // namespace tarvelix::platform
