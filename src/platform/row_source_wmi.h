#pragma once
// WMI answered from one row source per class: the query is read, the
// namespace, class and properties checked, and the source's rows filtered
// and cut down to the selected properties. Every query text it is sent is
// kept, so tests can check what was asked. Safe to use from several threads.

#include <expected>
#include <functional>
#include <mutex>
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

struct WmiQueryRecord {
  std::string name_space;
  std::string text;

  friend bool operator==(const WmiQueryRecord&, const WmiQueryRecord&) = default;
};

class RowSourceWmi : public Wmi {
 public:
  // Replaces a class of the same name in that namespace. ROOT\CIMV2 exists
  // even without classes; another namespace exists once it has one.
  void add_class(std::string_view name_space, WmiClass definition, WmiRowSource source);

  std::expected<std::vector<WmiRow>, WmiError> query(std::string_view name_space,
                                                     std::string_view wql) override;

  // In the order they were sent, bad ones included.
  std::vector<WmiQueryRecord> sent_queries() const;

 private:
  struct Entry {
    std::string name_space;
    WmiClass definition;
    WmiRowSource source;
  };

  // Both with the lock held.
  bool has_namespace(std::string_view name_space) const;
  const Entry* find_class(std::string_view name_space, std::string_view class_name) const;

  mutable std::mutex mutex_;
  std::vector<Entry> classes_;
  std::vector<WmiQueryRecord> sent_;
};

}  // namespace tarvelix::platform
