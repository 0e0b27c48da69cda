// The user's date and time patterns from the C library's time locale.

#include <langinfo.h>
#include <locale.h>

#include <cwchar>
#include <optional>
#include <string_view>
#include <utility>

#include "core/utf8.h"
#include "platform/linux/linux_locale.h"
#include "platform/linux/windows_time_picture.h"
#include "platform/user_locale.h"
#include "platform/windows/utf16.h"

namespace tarvelix::platform {
namespace {

// ERROR_NO_UNICODE_TRANSLATION: locale data that is not text of its codeset.
constexpr WindowsError kNoUnicodeTranslation{1113};

// Frees the locale object when the read ends.
class LocaleHandle {
 public:
  explicit LocaleHandle(locale_t handle) : handle_(handle) {}
  ~LocaleHandle() { ::freelocale(handle_); }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;

 private:
  locale_t handle_;
};

// Both categories from one name, so that the time texts are read in their own codeset.
locale_t open_time_locale(const std::string& name) {
  return ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
}

// The text in the locale's codeset as code points (wchar_t is UTF-32 here).
std::optional<std::u32string> widen(const char* text, locale_t locale) {
  const locale_t previous = ::uselocale(locale);
  std::mbstate_t state{};
  const char* source = text;
  const std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  std::optional<std::u32string> wide;
  if (length != static_cast<std::size_t>(-1)) {
    std::wstring units(length, L'\0');
    source = text;
    state = {};
    std::mbsrtowcs(units.data(), &source, length, &state);
    wide.emplace(units.begin(), units.end());
  }
  ::uselocale(previous);
  return wide;
}

std::u16string to_utf16(std::u32string_view text) {
  std::string utf8;
  for (const char32_t c : text) core::append_utf8(utf8, c);
  return utf8_to_utf16(utf8);
}

class LinuxLocale final : public Locale {
 public:
  explicit LinuxLocale(std::shared_ptr<const Environment> environment) : environment_(std::move(environment)) {}

  std::expected<std::u16string, WindowsError> user_default_info(LocaleItem item) const override {
    locale_t handle = open_time_locale(time_locale_name());
    if (handle == static_cast<locale_t>(0)) handle = open_time_locale("C");
    if (handle == static_cast<locale_t>(0)) return std::unexpected(windows_errors::not_enough_memory);
    const LocaleHandle locale(handle);
    const auto format = widen(::nl_langinfo_l(item == LocaleItem::time_format ? T_FMT : D_FMT, handle), handle);
    const auto twelve_hour = widen(::nl_langinfo_l(T_FMT_AMPM, handle), handle);
    if (!format || !twelve_hour) return std::unexpected(kNoUnicodeTranslation);
    return to_utf16(windows_time_picture(*format, *twelve_hour));
  }

 private:
  std::string time_locale_name() const {
    for (const std::string_view name : {"LC_ALL", "LC_TIME", "LANG"}) {
      if (auto value = environment_->get(name); value && !value->empty()) return *value;
    }
    return "C";
  }

  const std::shared_ptr<const Environment> environment_;
};

}  // namespace

std::shared_ptr<Locale> make_linux_locale(std::shared_ptr<const Environment> environment) {
  return std::make_shared<LinuxLocale>(std::move(environment));
}

}  // namespace tarvelix::platform
