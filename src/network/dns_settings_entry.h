#pragma once
// SetInterfaceDnsSettings, looked up once per host: the first use loads the
// IP Helper library by its absolute path (never searched for by name) and
// resolves the export; a library that does not load, or lacks the export,
// is kept as absent and never tried again. Concurrent first uses wait for
// the one that resolves. The library stays loaded as long as this object,
// which the host keeps for its whole run.

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/dynamic_library.h"
#include "platform/windows/dns_interface_settings.h"

namespace tarvelix::network {

class DnsSettingsEntry {
 public:
  // An empty `library` path: the machine has none, so the entry is absent.
  DnsSettingsEntry(std::shared_ptr<platform::DynamicLibraries> libraries, std::filesystem::path library);

  // nullptr when absent.
  platform::SetInterfaceDnsSettingsFunction get();

 private:
  std::shared_ptr<platform::DynamicLibraries> libraries_;
  std::filesystem::path path_;
  std::once_flag resolved_;
  std::unique_ptr<platform::DynamicLibrary> library_;
  platform::SetInterfaceDnsSettingsFunction function_ = nullptr;
};

}  // namespace tarvelix::network
