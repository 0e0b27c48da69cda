#include "usb/ung_exports.h"

namespace tarvelix::usb {

std::expected<void*, std::string> resolve_export_address(const platform::DynamicLibrary& library,
                                                         std::string_view name) {
  auto failed = [name](std::string_view loader) {
    return std::unexpected("load " + std::string(name) + " failed: " + std::string(loader));
  };
  auto address = library.symbol(name);
  // The loader's own message is not part of the text, only whether it gave one.
  if (!address)
    return failed(address.error().empty() ? "GetProcAddress failed, but system did not report the error"
                                          : "GetProcAddress failed");
  // A symbol found with a null address is no function, and the loader
  // reported nothing wrong.
  if (*address == nullptr) return failed("GetProcAddress failed, but system did not report the error");
  return *address;
}

}  // namespace tarvelix::usb
