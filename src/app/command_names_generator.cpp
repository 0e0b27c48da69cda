// Writes the name of every command in the table, one a line, for the check
// that no source outside the declarations spells one (check-command-names).
//
// Usage: command_names_generator <output file>

#include <fstream>
#include <iostream>

#include "app/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: command_names_generator <output file>\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (const auto& command : tarvelix::app::command_table()) out << command.name << '\n';
  out.close();
  if (!out) {
    std::cerr << "command_names_generator: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
