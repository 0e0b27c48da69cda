// The page's naming rule for queries: a command whose name starts with one
// of these is a query without being listed by name. Every command of the
// table with such a name must be declared a query.

#include "app/command_table.h"

namespace tarvelix::app {

std::span<const std::string_view> query_name_prefixes() {
  static constexpr std::string_view prefixes[] = {"query_", "native_service_query", "native_path_exists"};
  return prefixes;
}

}  // namespace tarvelix::app
