#include "usb/device_listener.h"

#include <atomic>

#include "core/panic.h"
#include "core/thread.h"

namespace tarvelix::usb {
namespace {

std::atomic<bool> listener_running{false};

// Device-change notifications are not watched in this build: the thread
// holds the slot for the process's life so that no second one starts.
void run_usb_device_listener(shell::Shell&) {}

}  // namespace

void start_usb_device_listener(shell::Shell& app) {
  if (listener_running.exchange(true)) return;
  auto thread = core::spawn_thread({}, [&app] { run_usb_device_listener(app); });
  if (!thread) core::panic("failed to spawn thread: " + thread.error());
  thread->detach();
}

}  // namespace tarvelix::usb
