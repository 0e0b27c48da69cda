#pragma once

#include "shell/shell.h"

namespace tarvelix::app {

// The shell's application configuration of this host.
shell::AppConfig application_config();

}  // namespace tarvelix::app
