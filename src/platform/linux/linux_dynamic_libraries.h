/*
 * Declares the factory for the Linux implementation of the dynamic library interface.
 */
#pragma once

#include <memory>

#include "platform/dynamic_library.h"

namespace tarvelix::platform {

std::shared_ptr<DynamicLibraries> make_linux_dynamic_libraries();

}  // namespace tarvelix::platform
