#pragma once
// The stand-in notification area and desktop: no window in front, none
// minimised, no window icons, the application icon and a desktop that takes
// notifications, unless a test seeds otherwise. It keeps the icons and
// balloons by the rules of NotificationArea, runs the windows' subclass
// procedures for the messages it is asked to deliver (a balloon click, a
// window's destruction) and records what reaches a window's own handling.
// Safe to use from several threads; procedures run without its lock held.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/standin/notification_area.h"
#include "platform/tray.h"

namespace tarvelix::platform::standin {

inline constexpr IconHandle kStandinApplicationIcon = 0x10003;
// The desktop takes notifications.
inline constexpr std::uint32_t kAcceptsNotifications = 5;

class TrayStandin final : public Tray {
 public:
  // ---- seeding ----
  void bring_to_front(WindowHandle window);
  void set_minimised(WindowHandle window, bool minimised);
  void set_small_icon(WindowHandle window, IconHandle icon);
  void fail_application_icon(WindowsError error);
  void set_notification_state(std::expected<std::uint32_t, std::int32_t> state);
  void fail_subclassing();
  // Makes every later request of this kind fail.
  void refuse(NotifyIconRequest request);

  // ---- what the desktop does ----
  // The user clicks the balloon that an icon with `id` shows: its window gets
  // the icon's callback message for the click. False when no such balloon is up.
  bool click_balloon(std::uint32_t id);
  // The window is destroyed: its last message goes through its subclasses.
  void destroy_window(WindowHandle window);
  // Sends a message through the window's subclass, if any, else to its own
  // handling; the answer.
  std::int64_t send_message(WindowHandle window, const WindowMessage& message);

  // ---- what a test reads ----
  std::vector<NotifyIcon> icons() const;
  std::vector<NotifyIcon> balloons() const;
  bool has_subclass(WindowHandle window, std::uint32_t id) const;
  // The messages that reached a window's own handling, in order.
  std::vector<std::pair<WindowHandle, WindowMessage>> passed_on() const;

  WindowHandle foreground_window() const override;
  bool is_minimised(WindowHandle window) const override;
  IconHandle window_small_icon(WindowHandle window) const override;
  std::expected<IconHandle, WindowsError> application_icon() const override;
  std::expected<std::uint32_t, std::int32_t> notification_state() const override;
  bool set_subclass(WindowHandle window, std::uint32_t id, SubclassProcedure procedure) override;
  bool remove_subclass(WindowHandle window, std::uint32_t id) override;
  std::int64_t default_subclass_procedure(WindowHandle window, const WindowMessage& message) override;
  bool notify_icon(NotifyIconRequest request, const NotifyIcon& icon) override;

 private:
  mutable std::mutex mutex_;
  WindowHandle foreground_ = 0;
  std::set<WindowHandle> minimised_;
  std::map<WindowHandle, IconHandle> small_icons_;
  std::optional<WindowsError> application_icon_failure_;
  std::expected<std::uint32_t, std::int32_t> notification_state_ = kAcceptsNotifications;
  bool subclassing_fails_ = false;
  std::set<NotifyIconRequest> refused_;
  // One subclass per window and id; a message goes to the window's first.
  std::map<std::pair<WindowHandle, std::uint32_t>, SubclassProcedure> subclasses_;
  NotificationArea area_;
  std::vector<std::pair<WindowHandle, WindowMessage>> passed_on_;
};

}  // namespace tarvelix::platform::standin
