// Stands in for the system's IP Helper library in the DNS reset tests: its
// SetInterfaceDnsSettings notes each call and answers the code a test chose.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/windows/dns_interface_settings.h"

namespace {

using tarvelix::platform::DnsInterfaceSettings;
using tarvelix::platform::Guid;

struct Call {
  Guid guid;
  DnsInterfaceSettings settings;
};

std::mutex mutex;
std::uint32_t answer = 0;
std::vector<Call> calls;

}  // namespace

extern "C" std::uint32_t SetInterfaceDnsSettings(Guid interface_guid, const DnsInterfaceSettings* settings) {
  std::lock_guard lock(mutex);
  calls.push_back({interface_guid, *settings});
  return answer;
}

// Forgets the calls so far; later calls answer `code`.
extern "C" void tarvelix_test_dns_reset(std::uint32_t code) {
  std::lock_guard lock(mutex);
  answer = code;
  calls.clear();
}

extern "C" std::size_t tarvelix_test_dns_calls() {
  std::lock_guard lock(mutex);
  return calls.size();
}

// Call `index`'s arguments.
extern "C" void tarvelix_test_dns_call(std::size_t index, Guid* guid, DnsInterfaceSettings* settings) {
  std::lock_guard lock(mutex);
  *guid = calls.at(index).guid;
  *settings = calls.at(index).settings;
}
