#include "core/unicode_case.h"

#include <locale.h>
#include <wctype.h>

#include <optional>
#include <vector>

#include "core/utf8.h"

namespace tarvelix::core {
namespace {

constexpr char32_t kCapitalDottedI = 0x0130;
constexpr char32_t kCombiningDot = 0x0307;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

locale_t unicode_locale() {
  // Kept for the process's life; every glibc since 2.35 has C.UTF-8.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_cased(std::optional<char32_t> c) {
  return c && (iswupper_l(static_cast<wint_t>(*c), unicode_locale()) ||
               iswlower_l(static_cast<wint_t>(*c), unicode_locale()));
}

}  // namespace

std::string to_unicode_lower(std::string_view text) {
  struct Unit {
    std::optional<char32_t> c;
    char byte;  // the byte itself when c is empty
  };
  std::vector<Unit> units;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const auto c = next_code_point(text, pos);
    units.push_back({c, text[at]});
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto c = units[i].c;
    if (!c) {
      out += units[i].byte;
    } else if (*c == kCapitalDottedI) {
      append_utf8(out, U'i');
      append_utf8(out, kCombiningDot);
    } else if (*c == kCapitalSigma) {
      const bool word_end = i > 0 && is_cased(units[i - 1].c) && (i + 1 == units.size() || !is_cased(units[i + 1].c));
      append_utf8(out, word_end ? kFinalSigma : kSmallSigma);
    } else if (unicode_locale() == static_cast<locale_t>(nullptr)) {
      append_utf8(out, *c < 0x80 && *c >= U'A' && *c <= U'Z' ? *c + 0x20 : *c);
    } else {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), unicode_locale())));
    }
  }
  return out;
}

}  // namespace tarvelix::core
