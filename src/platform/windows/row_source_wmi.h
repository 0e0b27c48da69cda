#pragma once
// WMI answered from one row source per class: the query is read, the
// namespace, class and properties checked, and the source's rows filtered
// and cut down to the selected properties. A class's methods run on the row
// whose __PATH the call names. Safe to use from several threads.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace tarvelix::platform {

struct WmiClass {
  std::string name;
  // Every property the class has, spelled as the class spells it. A row
  // without one of them has it as null.
  std::vector<std::string> properties;
};

// All instances of a class, read afresh for each query.
using WmiRowSource = std::function<std::expected<std::vector<WmiRow>, WmiError>()>;

// One method of a class, given the instance it runs on (its full row) and
// the input parameters; answers the output parameters or none.
using WmiMethod =
    std::function<std::expected<std::optional<WmiRow>, WmiError>(const WmiRow& instance, const WmiRow& inputs)>;

class RowSourceWmi : public Wmi {
 public:
  // Replaces a class of the same name in that namespace. ROOT\CIMV2 exists
  // even without classes; another namespace exists once it has one.
  void add_class(std::string_view name_space, WmiClass definition, WmiRowSource source);
  // Replaces a method of the same name; the class is added separately and
  // may come before or after.
  void add_method(std::string_view name_space, std::string_view class_name, std::string_view name, WmiMethod method);

  std::expected<std::vector<WmiRow>, WmiError> query(std::string_view name_space, std::string_view wql) override;
  std::expected<std::optional<WmiRow>, WmiError> exec_method(std::string_view name_space, std::string_view class_name,
                                                             std::string_view object_path, std::string_view method,
                                                             const WmiRow& inputs) override;

 private:
  struct Entry {
    std::string name_space;
    WmiClass definition;
    WmiRowSource source;
  };
  struct MethodEntry {
    std::string name_space;
    std::string class_name;
    std::string name;
    WmiMethod method;
  };

  // Both with the lock held.
  bool has_namespace(std::string_view name_space) const;
  const Entry* find_class(std::string_view name_space, std::string_view class_name) const;

  mutable std::mutex mutex_;
  std::vector<Entry> classes_;
  std::vector<MethodEntry> methods_;
};

}  // namespace tarvelix::platform
