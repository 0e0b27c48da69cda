/*
 * Shows a market message as a tray balloon tied to the main window and handles clicks on it. A
 * request posts a job to the main thread and waits on a future for its outcome. The job answers
 * false when the user is already looking at the window; otherwise it subclasses the window, then
 * adds the icon or modifies the existing one. Balloon events come back as window messages to the
 * subclass procedure, which logs them; a click restores the window and emits an event to the page.
 * The shared notifications object carries the tray, telemetry and app handle between these steps.
 */
#include "machine/market_notification.h"

#include <future>

#include "machine/notification_text.h"
#include "platform/windows/windows_error_text.h"
#include "telemetry/records.h"

namespace tarvelix::machine {
namespace {

using Outcome = std::expected<bool, std::string>;

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kModule = "app::market_notification";
constexpr std::string_view kDefaultTip = "Tarvelix";
// UTF-16 units without the terminating zero: the Windows structure holds 128 for the tip and 256
// for the balloon text.
constexpr std::size_t kTipUnits = 127;
constexpr std::size_t kInfoUnits = 255;

void log_event(const MarketNotifications& notifications, std::string_view name, const std::string& message) {
  telemetry::emit_log_record(notifications.telemetry(), "info", kModule, name, message, logstore::RecordJson::object());
}

// A failed state query just changes the logged text; the notification goes on.
void log_notification_state(const MarketNotifications& notifications) {
  auto state = notifications.tray().notification_state();
  log_event(notifications, "native.market.notification.system.state",
            "Windows notification state: " + (state ? "succeeded, state " + std::to_string(*state)
                                                    : "failed: " + platform::hresult_text(state.error())));
}

std::expected<platform::IconHandle, std::string> notification_icon(const platform::Tray& tray,
                                                                   platform::WindowHandle window) {
  // The window's own icon is preferred; its failure is not reported, since the application icon
  // may still serve.
  if (auto icon = tray.window_small_icon(window)) return icon;
  auto icon = tray.application_icon();
  if (!icon) return std::unexpected(platform::win32_hresult_text(icon.error().code));
  return *icon;
}

// Events outside these four give nullopt, which keeps other icon messages, such as mouse movement,
// out of the log.
std::optional<std::string> balloon_event_word(std::uint16_t event) {
  switch (event) {
    case platform::balloon_events::shown: return "shown";
    case platform::balloon_events::hidden: return "hidden";
    case platform::balloon_events::timed_out: return "timeout";
    case platform::balloon_events::clicked: return "clicked";
    default: return std::nullopt;
  }
}

// Brings the main window back and tells the page; every failure is ignored.
void handle_click(const MarketNotifications& notifications) {
  auto app = notifications.app();
  if (!app) return;
  (void)app->with([](shell::Shell& shell) {
    if (shell.has_window(kMainWindow)) {
      // The order matters: focus comes last, once the window is restored and visible.
      for (auto action : {shell::WindowAction::unminimize, shell::WindowAction::show, shell::WindowAction::focus}) {
        (void)shell.window_action(kMainWindow, action);
      }
    }
    // Outside the window check, so the page event is emitted even when the main window was not
    // found.
    shell.emit("market-notification-click", core::Json(nullptr));
  });
}

}  // namespace

void MarketNotifications::fill_app(std::shared_ptr<shell::ShellHandle> app) {
  std::lock_guard g(mutex_);
  // The first handle stays; later notifications do not replace it.
  if (!app_) app_ = std::move(app);
}

// Returns a copy of the pointer, so the caller uses the handle without holding the mutex, and the
// handle lives at least that long.
std::shared_ptr<shell::ShellHandle> MarketNotifications::app() const {
  std::lock_guard g(mutex_);
  return app_;
}

std::expected<bool, std::string> notify_market_order(std::string body, shell::Shell& app,
                                                     const std::shared_ptr<MarketNotifications>& notifications) {
  // A job the main thread drops unrun takes its promise with it, unkept.
  auto reply = std::make_shared<std::promise<Outcome>>();
  auto answer = reply->get_future();
  app.run_on_main_thread([reply, handle = app.handle(), notifications, body = std::move(body)] {
    (void)handle->with(
        [&](shell::Shell& shell) { reply->set_value(show_market_notification(shell, notifications, body)); });
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("channel closed"));
  }
}

std::expected<bool, std::string> show_market_notification(shell::Shell& app,
                                                          const std::shared_ptr<MarketNotifications>& notifications,
                                                          const std::string& body) {
  using namespace platform::notify_icon_flags;
  if (!app.has_window(kMainWindow)) return std::unexpected(std::string("Main window unavailable"));
  auto window = app.native_window(kMainWindow);
  if (!window) return std::unexpected(window.error());
  platform::Tray& tray = notifications->tray();
  // A minimised window can still be reported as the foreground one, so both are checked; false
  // means nothing was shown, not that something failed.
  if (*window == tray.foreground_window() && !tray.is_minimised(*window)) return false;

  // Stored before the subclass is set, because a click handler that finds no handle does nothing.
  notifications->fill_app(app.handle());
  // The weak pointer keeps the callback held for the window from extending the life of the
  // notifications object; lock() holds it for one message.
  auto subclass = [weak = std::weak_ptr(notifications)](platform::WindowHandle hwnd,
                                                        const platform::WindowMessage& message, std::uint32_t id) {
    auto alive = weak.lock();
    return alive ? market_notification_subclass_proc(*alive, hwnd, message, id) : 0;
  };
  // Comes before the icon is added, so a failure here leaves no balloon whose clicks would go
  // unheard.
  if (!tray.set_subclass(*window, kMarketNotificationId, subclass)) {
    return std::unexpected(std::string("Cannot receive notification clicks"));
  }

  // The icon flag is written in full because the variable being declared already hides that name
  // inside its own initialiser.
  platform::NotifyIcon icon{.window = *window,
                            .id = kMarketNotificationId,
                            .flags = message | platform::notify_icon_flags::icon | tip | info,
                            .callback_message = kMarketNotificationMessage};
  auto handle = notification_icon(tray, *window);
  if (!handle) return std::unexpected(handle.error());
  icon.icon = *handle;
  icon.info_flags = platform::kBalloonNoSound;
  log_notification_state(*notifications);
  auto title = app.window_title(kMainWindow);
  icon.tip = utf16_within(title ? *title : std::string(kDefaultTip), kTipUnits);
  icon.info = utf16_within(body, kInfoUnits);

  if (tray.notify_icon(platform::NotifyIconRequest::add, icon)) {
    // The version can be set just on an icon that exists, hence after the add. It makes the low
    // word of lparam carry the event; the modify path below relies on the setting staying with the
    // icon.
    icon.version = platform::kNotifyIconVersion4;
    (void)tray.notify_icon(platform::NotifyIconRequest::set_version, icon);
    return true;
  }
  // The icon is there from an earlier notification.
  if (tray.notify_icon(platform::NotifyIconRequest::modify, icon)) return true;
  return std::unexpected(std::string("Cannot show market notification"));
}

std::int64_t market_notification_subclass_proc(MarketNotifications& notifications, platform::WindowHandle window,
                                               const platform::WindowMessage& message, std::uint32_t subclass_id) {
  platform::Tray& tray = notifications.tray();
  // This is the last message a window receives, so the icon and the subclass must be removed now,
  // before the message is passed on.
  if (message.message == platform::window_messages::nc_destroy) {
    (void)tray.notify_icon(platform::NotifyIconRequest::remove, {.window = window, .id = kMarketNotificationId});
    (void)tray.remove_subclass(window, subclass_id);
    return tray.default_subclass_procedure(window, message);
  }
  if (message.message == kMarketNotificationMessage) {
    // The high word holds the icon id and is masked off: 0x00010405 gives event 0x0405.
    const auto event = static_cast<std::uint16_t>(message.lparam & 0xFFFF);
    if (auto word = balloon_event_word(event)) {
      log_event(notifications, "native.market.notification.display", "Windows notification event: " + *word);
    }
    // A click is consumed here; the other events are passed on to the default procedure after
    // logging.
    if (event == platform::balloon_events::clicked) {
      handle_click(notifications);
      return 0;
    }
  }
  return tray.default_subclass_procedure(window, message);
}

}  // namespace tarvelix::machine
