#pragma once
// The real window: WebKitGTK 4.1 in GTK 3 windows. Our pages reach the host
// through window.__host (see bridge_script.h); the private schemes and the
// built-in files are served from the program; navigation stays on them.

#include <expected>
#include <memory>
#include <string>

#include "platform/known_folders.h"
#include "shell/shell.h"

namespace tarvelix::shell {

// Opens the display for the windows (once per process, on the main thread).
// The error says that there is none and how to run without one.
std::expected<void, std::string> open_display();

// Needs open_display() first. run() returns kStartFailedExitCode
// (shell/headless_shell.h) when start-up fails, with the reason on standard
// error. The web engine keeps its data and cache under the app's local data
// folder ("webview/data", "webview/cache").
std::unique_ptr<Shell> make_gtk_shell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders);

}  // namespace tarvelix::shell
