/*
 * Resolves the DNS settings function on first use and caches the outcome, so a failed lookup
 * leaves function_ null for good.
 */
#include "network/dns_settings_entry.h"

#include <utility>

namespace tarvelix::network {

DnsSettingsEntry::DnsSettingsEntry(std::shared_ptr<platform::DynamicLibraries> libraries, std::filesystem::path library)
    : libraries_(std::move(libraries)), path_(std::move(library)) {}

platform::SetInterfaceDnsSettingsFunction DnsSettingsEntry::get() {
  std::call_once(resolved_, [this] {
    if (path_.empty()) return;
    auto library = libraries_->open(path_);
    if (!library) return;
    const auto address = (*library)->symbol(platform::set_interface_dns_settings_export);
    if (!address || *address == nullptr) return;
    function_ = reinterpret_cast<platform::SetInterfaceDnsSettingsFunction>(*address);
    // Kept only once the export is found; the address in function_ is usable only while the
    // library stays loaded.
    library_ = *std::move(library);
  });
  return function_;
}

}  // namespace tarvelix::network
