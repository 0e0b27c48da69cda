#pragma once
// Another process's top-level windows on an X display, as a user meets
// them: found by the process id they carry, asked to close as the window
// manager's close button does, and seen on screen or not.

#include <optional>
#include <string>

namespace tarvelix::test_support {

// A mapped top-level window of process `pid` (its _NET_WM_PID), if any.
std::optional<unsigned long> shown_window_of(const std::string& display, int pid);
// Sends WM_DELETE_WINDOW; false when the display cannot be opened.
bool ask_window_to_close(const std::string& display, unsigned long window);
// Whether the window exists and is mapped.
bool window_shown(const std::string& display, unsigned long window);

}  // namespace tarvelix::test_support
