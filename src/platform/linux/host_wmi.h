#pragma once
// The running host's WMI: the classes this Linux machine can answer for
// real. Each subsystem that needs another class adds its row source here.

#include <memory>

#include "platform/row_source_wmi.h"

namespace tarvelix::platform {

std::shared_ptr<RowSourceWmi> make_host_wmi();

}  // namespace tarvelix::platform
