#include "native_system/windows_failure.h"

#include <string>

namespace tarvelix::native_system {

NativeCommandOutput windows_failure_output(std::string_view context, const platform::ComError& failure) {
  return NativeCommandOutput::failure(platform::com_error_code(failure),
                                      std::string(context) + ": " + platform::com_error_text(failure));
}

}  // namespace tarvelix::native_system
