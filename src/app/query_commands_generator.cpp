// Writes the page's list of read-only query commands from the command table,
// so that the page and the host share one rule. The file is rewritten only
// when its content changes, so that an unchanged list rebuilds nothing.
//
// Usage: query_commands_generator <output file>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/command_table.h"

namespace {

bool has_query_prefix(std::string_view name) {
  for (const auto prefix : tarvelix::app::query_name_prefixes()) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// The prefixes, then every other query by name, in table order.
std::string query_list() {
  std::ostringstream out;
  out << "{\n  \"prefixes\": [";
  const char* separator = "";
  for (const auto prefix : tarvelix::app::query_name_prefixes()) {
    out << separator << '"' << prefix << '"';
    separator = ", ";
  }
  out << "],\n  \"names\": [";
  separator = "\n";
  for (const auto& command : tarvelix::app::command_table()) {
    if (!tarvelix::app::is_query(command) || has_query_prefix(command.name)) continue;
    out << separator << "    \"" << command.name << '"';
    separator = ",\n";
  }
  out << "\n  ]\n}\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: query_commands_generator <output file>\n";
    return 2;
  }
  const std::string wanted = query_list();
  std::ifstream current(argv[1], std::ios::binary);
  const std::string present{std::istreambuf_iterator<char>(current), std::istreambuf_iterator<char>()};
  if (present == wanted) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << wanted;
  out.close();
  if (!out) {
    std::cerr << "query_commands_generator: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
