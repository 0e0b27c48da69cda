#pragma once
// The USB sharing SDK's state: which library is loaded and the two
// enumerator handles. Made once by the set-up hook, in its zero state.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/poison_mutex.h"

namespace tarvelix::usb {

struct UngSdk {
  std::optional<std::filesystem::path> library;  // none loaded
  std::uint64_t server_handle = 0;               // local device enumerator
  std::uint64_t remote_handle = 0;               // remote device enumerator
};

struct UngState {
  core::PoisonMutex<UngSdk> sdk;
};

}  // namespace tarvelix::usb
