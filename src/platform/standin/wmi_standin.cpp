/*
 * Each seeded class is registered through add_class with a function that yields its rows or its
 * error, and RowSourceWmi answers from there. Queries and method calls are recorded first and then
 * handed to that base class, so the record does not depend on how they turn out. The records have
 * a mutex of their own, held just while one is added or copied out.
 */
#include "platform/standin/wmi_standin.h"

#include <utility>

namespace tarvelix::platform::standin {

void WmiStandin::seed_rows(std::string_view name_space, WmiClass definition, std::vector<WmiRow> rows) {
  // The function owns the rows and returns a copy on each call, so one query does not use them up
  // for the next.
  add_class(name_space, std::move(definition),
            [rows = std::move(rows)]() -> std::expected<std::vector<WmiRow>, WmiError> { return rows; });
}

void WmiStandin::seed_failure(std::string_view name_space, WmiClass definition, WmiError error) {
  add_class(
      name_space, std::move(definition),
      [error = std::move(error)]() -> std::expected<std::vector<WmiRow>, WmiError> { return std::unexpected(error); });
}

std::expected<std::vector<WmiRow>, WmiError> WmiStandin::query(std::string_view name_space, std::string_view wql) {
  {
    std::lock_guard lock(sent_mutex_);
    // The views are copied into strings, since the record outlives the call. The lock ends before
    // the base class runs.
    sent_.push_back({std::string(name_space), std::string(wql)});
  }
  return RowSourceWmi::query(name_space, wql);
}

std::expected<std::optional<WmiRow>, WmiError> WmiStandin::exec_method(std::string_view name_space,
                                                                       std::string_view class_name,
                                                                       std::string_view object_path,
                                                                       std::string_view method, const WmiRow& inputs) {
  {
    std::lock_guard lock(sent_mutex_);
    sent_methods_.push_back(
        {std::string(name_space), std::string(class_name), std::string(object_path), std::string(method), inputs});
  }
  return RowSourceWmi::exec_method(name_space, class_name, object_path, method, inputs);
}

std::vector<WmiQueryRecord> WmiStandin::sent_queries() const {
  std::lock_guard lock(sent_mutex_);
  return sent_;
}

std::vector<WmiMethodRecord> WmiStandin::sent_methods() const {
  std::lock_guard lock(sent_mutex_);
  return sent_methods_;
}

}  // namespace tarvelix::platform::standin
