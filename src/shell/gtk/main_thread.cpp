/*
 * Hands a heap copy of a callable to GLib's default main context, where run_once calls it and
 * destroy then frees it.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace tarvelix::shell::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void on_main_thread(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                             destroy);
}

void queue_on_main_thread(std::function<void()> work) {
  // Default priority instead of the usual idle one, so a busy loop does not hold this work back.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy);
}

}  // namespace tarvelix::shell::gtk
