#pragma once
// The stand-in WMI: classes whose rows a test seeds, answered through the
// same WQL reader and rules as the host's. It starts with no classes (only
// the namespace ROOT\CIMV2), so a query for an unseeded class fails with
// invalid_class as on a machine without that provider.

#include <string_view>
#include <vector>

#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform::standin {

class WmiStandin final : public RowSourceWmi {
 public:
  // Every query of the class answers these rows (replacing earlier seeds).
  void seed_rows(std::string_view name_space, WmiClass definition, std::vector<WmiRow> rows);
  // Every query of the class that passes the checks fails with `error`, as a
  // provider that fails does.
  void seed_failure(std::string_view name_space, WmiClass definition, WmiError error);
};

}  // namespace tarvelix::platform::standin
