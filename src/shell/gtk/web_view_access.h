#pragma once
// The web view of a window of a shell made by make_gtk_shell, for what the
// shell itself does not offer: snapshots and scripted checks in tests.

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace tarvelix::shell {

// Main thread only; null when `shell` is not a gtk shell or has no such window.
WebKitWebView* gtk_web_view(Shell& shell, std::string_view window);

}  // namespace tarvelix::shell
