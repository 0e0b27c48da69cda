#pragma once
// The host's side of the SDK's VARIANTs: texts sent as VT_BSTR, out-values
// that are cleared after use, and readers that answer a default for a value
// of another kind.
//
//   ScopedVariant key = ScopedVariant::text("SERIAL"), out;
//   call_export(library, sdk::kServerGetUsbDevValueByName, server, device, key.get(), out.get());
//   std::string serial = read_text(out.value());

#include <cstdint>
#include <string>
#include <string_view>

#include "usb/ung_sdk.h"

namespace tarvelix::usb {

// Owns one VARIANT, cleared (and its string freed) on destruction.
class ScopedVariant {
 public:
  ScopedVariant() = default;
  ~ScopedVariant() { sdk::variant_clear(value_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

  // A VT_BSTR of `text` converted to UTF-16; the empty text as a null BSTR.
  static ScopedVariant text(std::string_view text);

  sdk::Variant* get() { return &value_; }
  const sdk::Variant& value() const { return value_; }

 private:
  explicit ScopedVariant(sdk::Variant value) : value_(value) {}

  sdk::Variant value_{};
};

// VT_BSTR as UTF-8 (ill-formed units as U+FFFD), a null BSTR as ""; any
// other kind gives `fallback`.
std::string read_text(const sdk::Variant& value, std::string_view fallback = {});
// VT_I4, else `fallback`.
std::int32_t read_i4(const sdk::Variant& value, std::int32_t fallback);
// VT_UI2, else `fallback`.
std::uint16_t read_ui2(const sdk::Variant& value, std::uint16_t fallback);

// A readable rendering of any VARIANT, naming its kind and its content,
// for diagnostics about a value of an unexpected kind.
std::string describe_variant(const sdk::Variant& value);

}  // namespace tarvelix::usb
