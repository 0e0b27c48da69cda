/*
 * Builds the shared SDK state, with no library loaded yet, from the platform's loader and clock.
 */
#include "usb/ung_state.h"

#include "platform/platform.h"

namespace tarvelix::usb {

std::shared_ptr<UngState> make_ung_state(const platform::Platform& platform) {
  return std::make_shared<UngState>(platform.dynamic_libraries, platform.clock);
}

}  // namespace tarvelix::usb
