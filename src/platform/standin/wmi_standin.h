#pragma once
// The stand-in WMI: classes whose rows a test seeds, answered through the
// same WQL reader and rules as the host's. It starts with no classes (only
// the namespace ROOT\CIMV2), so a query for an unseeded class fails with
// invalid_class as on a machine without that provider. Unlike the host's,
// it keeps every query text and method call it is sent, so tests can check
// what was asked.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform::standin {

struct WmiQueryRecord {
  std::string name_space;
  std::string text;

  friend bool operator==(const WmiQueryRecord&, const WmiQueryRecord&) = default;
};

struct WmiMethodRecord {
  std::string name_space;
  std::string class_name;
  std::string object_path;
  std::string method;
  WmiRow inputs;

  friend bool operator==(const WmiMethodRecord&, const WmiMethodRecord&) = default;
};

class WmiStandin final : public RowSourceWmi {
 public:
  // Every query of the class answers these rows (replacing earlier seeds).
  void seed_rows(std::string_view name_space, WmiClass definition, std::vector<WmiRow> rows);
  // Every query of the class that passes the checks fails with `error`, as a
  // provider that fails does.
  void seed_failure(std::string_view name_space, WmiClass definition, WmiError error);

  std::expected<std::vector<WmiRow>, WmiError> query(std::string_view name_space, std::string_view wql) override;
  std::expected<std::optional<WmiRow>, WmiError> exec_method(std::string_view name_space, std::string_view class_name,
                                                             std::string_view object_path, std::string_view method,
                                                             const WmiRow& inputs) override;

  // In the order they were sent, bad ones included.
  std::vector<WmiQueryRecord> sent_queries() const;
  std::vector<WmiMethodRecord> sent_methods() const;

 private:
  mutable std::mutex sent_mutex_;
  std::vector<WmiQueryRecord> sent_;
  std::vector<WmiMethodRecord> sent_methods_;
};

}  // namespace tarvelix::platform::standin
