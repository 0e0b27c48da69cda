#include "platform/linux/host_wmi.h"

#include "platform/linux/win32_operating_system.h"

namespace tarvelix::platform {

std::shared_ptr<RowSourceWmi> make_host_wmi() {
  auto wmi = std::make_shared<RowSourceWmi>();
  wmi->add_class(wmi_namespaces::cimv2, win32_operating_system_class(),
                 linux_operating_system_rows());
  return wmi;
}

}  // namespace tarvelix::platform
