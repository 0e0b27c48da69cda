#include "usb/device_listener.h"

#include <atomic>
#include <string>
#include <string_view>

#include "core/panic.h"
#include "core/thread.h"
#include "platform/windows/windows_error_text.h"
#include "telemetry/records.h"

namespace tarvelix::usb {
namespace {

std::atomic<bool> usb_listener_running{false};

// The listener's thread is the process's, not a host's: so is the telemetry
// its records go to.
void write_listener_failure(std::string_view name, const std::string& message) {
  telemetry::emit_log_record("error", "app::usb", name, message, logstore::RecordJson::object());
}

void write_open_failure(const platform::DeviceEventsFailure& failure) {
  if (failure.step == platform::DeviceEventsStep::register_receiver) {
    write_listener_failure(
        "native.usb.failed.to.register.usb.listener.window.class",
        "failed to register USB listener window class: WIN32_ERROR(" + std::to_string(failure.error.code) + ")");
  } else {
    write_listener_failure("native.usb.failed.to.create.usb.listener.window",
                           "failed to create USB listener window: " + platform::win32_hresult_text(failure.error.code));
  }
}

void run_usb_device_listener(const std::shared_ptr<shell::ShellHandle>& app, platform::DeviceEvents& events) {
  auto opened = events.open();
  if (!opened) {
    write_open_failure(opened.error());
    return;
  }
  if (opened->notifications_error) {
    write_listener_failure("native.usb.failed.to.register.usb.device.notifications",
                           "failed to register USB device notifications: " +
                               platform::win32_hresult_text(opened->notifications_error->code));
  }
  // Every change is told on its own; the page asks for the lists it needs.
  while (opened->stream->next()) {
    app->with([](shell::Shell& shell) { shell.emit("usb-change", nullptr); });
  }
}

}  // namespace

void start_usb_device_listener(shell::Shell& app, std::shared_ptr<platform::DeviceEvents> events) {
  if (usb_listener_running.exchange(true)) return;
  auto thread = core::spawn_thread({}, [handle = app.handle(), events = std::move(events)] {
    run_usb_device_listener(handle, *events);
    usb_listener_running = false;
  });
  if (!thread) core::panic("failed to spawn thread: " + thread.error());
  thread->detach();
}

bool usb_device_listener_running() { return usb_listener_running; }

}  // namespace tarvelix::usb
