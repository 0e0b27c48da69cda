/*
 * Builds the state that pipe requests share from the platform's pipes and clock.
 */
#include "usb/vh_pipe.h"

#include "platform/platform.h"

namespace tarvelix::usb {

std::shared_ptr<VhPipe> make_vh_pipe(const platform::Platform& platform) {
  return std::make_shared<VhPipe>(platform.pipes, platform.clock);
}

}  // namespace tarvelix::usb
