/*
 * Converts between the host's UTF-8 texts and numbers and the SDK's tagged values. Each reader
 * checks the tag before it touches the union, so a member is read only under its own kind.
 */
#include "usb/ung_variant.h"

#include "platform/windows/utf16.h"

namespace tarvelix::usb {

ScopedVariant ScopedVariant::text(std::string_view text) {
  sdk::Variant variant;
  variant.vt = sdk::kVtBstr;
  variant.value.bstr = text.empty() ? nullptr : sdk::bstr_alloc(platform::utf8_to_utf16(text));
  // The new string passes to the returned object, whose destructor clears it, so callers must not
  // free it themselves.
  return ScopedVariant(variant);
}

std::string read_text(const sdk::Variant& value, std::string_view fallback) {
  if (value.vt != sdk::kVtBstr) return std::string(fallback);
  return platform::utf16_to_utf8_lossy(sdk::bstr_units(value.value.bstr));
}

std::int32_t read_i4(const sdk::Variant& value, std::int32_t fallback) {
  return value.vt == sdk::kVtI4 ? value.value.i4 : fallback;
}

std::uint16_t read_ui2(const sdk::Variant& value, std::uint16_t fallback) {
  return value.vt == sdk::kVtUi2 ? value.value.ui2 : fallback;
}

std::string describe_variant(const sdk::Variant& value) {
  switch (value.vt) {
    case sdk::kVtEmpty: return "VARIANT {\n  vt: VT_EMPTY\n}";
    case sdk::kVtI4: return "VARIANT {\n  vt: VT_I4,\n  value: " + std::to_string(value.value.i4) + "\n}";
    case sdk::kVtUi2: return "VARIANT {\n  vt: VT_UI2,\n  value: " + std::to_string(value.value.ui2) + "\n}";
    case sdk::kVtBstr: return "VARIANT {\n  vt: VT_BSTR,\n  value: \"" + read_text(value) + "\"\n}";
    // A kind without a case shows its number alone, since nothing here says which union member
    // holds its content.
    default: return "VARIANT {\n  vt: " + std::to_string(value.vt) + "\n}";
  }
}

}  // namespace tarvelix::usb
