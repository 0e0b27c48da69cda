#pragma once

#include <string_view>

namespace tarvelix::platform {

// The machine file that a new host starts from (machine/default-machine.json,
// built into the program).
std::string_view default_machine_file_text();

}  // namespace tarvelix::platform
