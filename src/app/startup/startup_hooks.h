#pragma once
// The hooks that start-up gives the shell: set-up, page loads and run events.

#include <expected>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tarvelix::app {

// Set-up hook: keep-awake plugin, cache paths, USB state and listener, the
// process's own launch arguments, then its milestone.
std::expected<void, std::string> setup_app(shell::Shell& app, const std::vector<std::string>& own_arguments);

// Records "startup.webview.page.load" for every page load of every window.
void log_page_load(shell::Shell& app, const std::string& window, const shell::PageLoad& load);

// Ready and first idle milestones; on an exit request the host's background
// work stopped, then the shutdown routine.
class RunEventHandler {
 public:
  void operator()(shell::Shell& app, const shell::RunEvent& event);

 private:
  bool first_idle_logged_ = false;
};

}  // namespace tarvelix::app
