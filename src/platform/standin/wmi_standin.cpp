#include "platform/standin/wmi_standin.h"

#include <utility>

namespace tarvelix::platform::standin {

void WmiStandin::seed_rows(std::string_view name_space, WmiClass definition,
                           std::vector<WmiRow> rows) {
  add_class(name_space, std::move(definition),
            [rows = std::move(rows)]() -> std::expected<std::vector<WmiRow>, WmiError> {
              return rows;
            });
}

void WmiStandin::seed_failure(std::string_view name_space, WmiClass definition, WmiError error) {
  add_class(name_space, std::move(definition),
            [error = std::move(error)]() -> std::expected<std::vector<WmiRow>, WmiError> {
              return std::unexpected(error);
            });
}

}  // namespace tarvelix::platform::standin
