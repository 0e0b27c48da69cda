#pragma once
// The controls of the test IP Helper library, reached through the same
// loaded copy that the host opens by the same absolute path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/dynamic_library.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/windows/dns_interface_settings.h"

namespace tarvelix::test_support {

class DnsLibrary {
 public:
  explicit DnsLibrary(const std::filesystem::path& path) {
    auto opened = platform::make_linux_dynamic_libraries()->open(path);
    if (!opened) throw std::runtime_error(opened.error());
    library_ = *std::move(opened);
    reset_ = reinterpret_cast<void (*)(std::uint32_t)>(*library_->symbol("tarvelix_test_dns_reset"));
    calls_ = reinterpret_cast<std::size_t (*)()>(*library_->symbol("tarvelix_test_dns_calls"));
    call_ = reinterpret_cast<void (*)(std::size_t, platform::Guid*, platform::DnsInterfaceSettings*)>(
        *library_->symbol("tarvelix_test_dns_call"));
  }
  // Forgets the calls so far; later calls answer `code`.
  void answer(std::uint32_t code) { reset_(code); }
  std::size_t calls() { return calls_(); }
  std::pair<platform::Guid, platform::DnsInterfaceSettings> call(std::size_t index) {
    std::pair<platform::Guid, platform::DnsInterfaceSettings> seen;
    call_(index, &seen.first, &seen.second);
    return seen;
  }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  void (*reset_)(std::uint32_t) = nullptr;
  std::size_t (*calls_)() = nullptr;
  void (*call_)(std::size_t, platform::Guid*, platform::DnsInterfaceSettings*) = nullptr;
};

}  // namespace tarvelix::test_support
