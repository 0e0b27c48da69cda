#pragma once
// What the device workers share: reading one value of a device by its key
// through a ...ValueByName export, and the words the diagnostics print for
// an SDK result.
//
//   ScopedVariant out;
//   auto called = read_named_value(library, sdk::kServerGetUsbDevValueByName, server, device, "SERIAL", out);

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dynamic_library.h"
#include "usb/ung_exports.h"
#include "usb/ung_variant.h"

namespace tarvelix::usb {

// Looks the export up and calls it with `owner`, `device`, the key as a
// VT_BSTR and `out` (left VT_EMPTY by the caller); its BOOL, or the lookup
// failure's text.
template <class Owner, class Device>
std::expected<bool, std::string> read_named_value(
    const platform::DynamicLibrary& library,
    sdk::Export<sdk::Bool(Owner, Device, sdk::Variant*, sdk::Variant*)> exported, Owner owner, Device device,
    std::string_view key, ScopedVariant& out) {
  auto key_value = ScopedVariant::text(key);
  return call_export(library, exported, owner, device, key_value.get(), out.get());
}

// Assigns a value read to `field`, or keeps the lookup failure that ends
// the whole read; chained with && so the reads stop at the first failure.
template <class T, class Field>
bool take(std::expected<T, std::string>&& read, Field& field, std::string& failure) {
  if (!read) {
    failure = std::move(read.error());
    return false;
  }
  field = std::move(*read);
  return true;
}

inline std::string_view result_text(bool result) { return result ? "true" : "false"; }

}  // namespace tarvelix::usb
