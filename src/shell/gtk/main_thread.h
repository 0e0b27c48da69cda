#pragma once
// The GTK main loop owns every window and web view; work for them from other
// threads is handed to it here.

#include <functional>

namespace tarvelix::shell::gtk {

// Runs `work` on the main loop's thread: at once when called there, else queued.
void on_main_thread(std::function<void()> work);

// Queues `work` for the main loop even when called on its thread, so it runs
// after what is already pending (and only once the loop runs).
void queue_on_main_thread(std::function<void()> work);

}  // namespace tarvelix::shell::gtk
