// Writes a list from the command table, rewritten only when its content
// changes, so that an unchanged list rebuilds nothing:
// - queries: the page's list of read-only query commands, so that the page
//   and the host share one rule;
// - names: every command's name, one a line, for the check that no source
//   outside the declarations spells one (scripts/check-command-names).
//
// Usage: command_lists_generator queries|names <output file>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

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

std::string name_list() {
  std::string out;
  for (const auto& command : tarvelix::app::command_table()) out.append(command.name).append("\n");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view kind = argc == 3 ? argv[1] : "";
  if (kind != "queries" && kind != "names") {
    std::cerr << "usage: command_lists_generator queries|names <output file>\n";
    return 2;
  }
  const std::string wanted = kind == "queries" ? query_list() : name_list();
  std::ifstream current(argv[2], std::ios::binary);
  const std::string present{std::istreambuf_iterator<char>(current), std::istreambuf_iterator<char>()};
  if (present == wanted) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << wanted;
  out.close();
  if (!out) {
    std::cerr << "command_lists_generator: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
