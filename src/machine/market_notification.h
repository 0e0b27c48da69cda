#pragma once
// The market-order notification: an icon of the main window in the
// notification area, with the window title as its tooltip and a balloon with
// the order's text. A click on the balloon brings the main window back and
// tells the page with "market-notification-click". Nothing is shown while
// the main window is in front and not minimised. The icon, the window's
// subclass and the window requests are touched on the main thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/tray.h"
#include "shell/shell.h"
#include "telemetry/telemetry.h"

namespace tarvelix::machine {

// The icon's id, also the id of the main window's subclass.
inline constexpr std::uint32_t kMarketNotificationId = 17740;
inline constexpr std::uint32_t kMarketNotificationMessage = 0x8454;

// The notification area of one host, the host's telemetry its records go to,
// and the application whose main window a click raises: filled by the first
// notification shown, never changed after.
class MarketNotifications {
 public:
  MarketNotifications(std::shared_ptr<platform::Tray> tray, telemetry::Telemetry& telemetry)
      : tray_(std::move(tray)), telemetry_(telemetry) {}

  platform::Tray& tray() const { return *tray_; }
  telemetry::Telemetry& telemetry() const { return telemetry_; }
  void fill_app(std::shared_ptr<shell::ShellHandle> app);
  std::shared_ptr<shell::ShellHandle> app() const;

 private:
  std::shared_ptr<platform::Tray> tray_;
  telemetry::Telemetry& telemetry_;
  mutable std::mutex mutex_;
  std::shared_ptr<shell::ShellHandle> app_;
};

// The command: hands the notification to the main thread and answers what it
// gave: true when the balloon was shown or updated, false when the main
// window is in front; "channel closed" when the main thread dropped it.
std::expected<bool, std::string> notify_market_order(std::string body, shell::Shell& app,
                                                     const std::shared_ptr<MarketNotifications>& notifications);

// Main thread.
std::expected<bool, std::string> show_market_notification(shell::Shell& app,
                                                          const std::shared_ptr<MarketNotifications>& notifications,
                                                          const std::string& body);

// Main thread: the main window's subclass procedure.
std::int64_t market_notification_subclass_proc(MarketNotifications& notifications, platform::WindowHandle window,
                                               const platform::WindowMessage& message, std::uint32_t subclass_id);

}  // namespace tarvelix::machine
