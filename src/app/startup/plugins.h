#pragma once
// The shell plugins of this host, in the order start-up registers them.

#include <vector>

#include "shell/shell.h"
#include "shell/single_instance.h"

namespace tarvelix::app {

// Before the set-up hook: dialogs .. single instance.
std::vector<shell::Plugin> early_plugins(const shell::AppConfig& config, shell::SecondStart own_start);
// After the page-load hook: system information .. default-action prevention.
std::vector<shell::Plugin> late_plugins();

// The single-instance callback: a forwarded start is handled like our own.
void on_second_instance(shell::Shell& app, const shell::SecondStart& start);

}  // namespace tarvelix::app
