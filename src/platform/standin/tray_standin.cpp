/*
 * Keeps the desktop's state behind one mutex: seeding calls write it, and the Tray overrides and
 * the test's queries read it or change it. Icon requests go to the notification area unless their
 * kind is refused. Messages, from a balloon click, a window's destruction or a test, run through
 * send_message to a window's subclass procedure or, without one, to the record of passed-on
 * messages. The mutex is not recursive, so it is released before a procedure runs, as that
 * procedure may call back into this object.
 */
#include "platform/standin/tray_standin.h"

namespace tarvelix::platform::standin {

void TrayStandin::bring_to_front(WindowHandle window) {
  const std::scoped_lock lock(mutex_);
  foreground_ = window;
}

void TrayStandin::set_minimised(WindowHandle window, bool minimised) {
  const std::scoped_lock lock(mutex_);
  if (minimised) {
    minimised_.insert(window);
  } else {
    minimised_.erase(window);
  }
}

void TrayStandin::set_small_icon(WindowHandle window, IconHandle icon) {
  const std::scoped_lock lock(mutex_);
  small_icons_[window] = icon;
}

void TrayStandin::fail_application_icon(WindowsError error) {
  const std::scoped_lock lock(mutex_);
  application_icon_failure_ = error;
}

void TrayStandin::set_notification_state(std::expected<std::uint32_t, std::int32_t> state) {
  const std::scoped_lock lock(mutex_);
  notification_state_ = state;
}

void TrayStandin::fail_subclassing() {
  const std::scoped_lock lock(mutex_);
  subclassing_fails_ = true;
}

void TrayStandin::refuse(NotifyIconRequest request) {
  const std::scoped_lock lock(mutex_);
  refused_.insert(request);
}

bool TrayStandin::click_balloon(std::uint32_t id) {
  std::optional<NotifyIcon> icon;
  {
    // This scope must end before send_message below, which locks the same mutex.
    const std::scoped_lock lock(mutex_);
    icon = area_.take_balloon(id);
  }
  // An icon without the message flag has no callback to notify, yet its balloon was up and has
  // been taken, so the click still counts as true.
  if (!icon || !(icon->flags & notify_icon_flags::message)) return icon.has_value();
  // Version 4 puts the event in the low word and the icon's id in the high
  // word; before it, the event stands alone and the id is the wParam.
  const bool version4 = icon->version >= kNotifyIconVersion4;
  // With id 7, version 4 sends wparam 0 and lparam (7 << 16) | event, while an earlier version
  // sends wparam 7 and the bare event. The id is widened before the shift so that its upper bits
  // are not lost.
  const std::int64_t event = balloon_events::clicked;
  (void)send_message(icon->window, {.message = icon->callback_message,
                                    .wparam = version4 ? 0 : icon->id,
                                    .lparam = version4 ? (static_cast<std::int64_t>(icon->id) << 16) | event : event});
  return true;
}

// Only delivers the message: the entries kept for the window stay unless its procedure removes
// them.
void TrayStandin::destroy_window(WindowHandle window) {
  (void)send_message(window, {.message = window_messages::nc_destroy});
}

std::int64_t TrayStandin::send_message(WindowHandle window, const WindowMessage& message) {
  SubclassProcedure procedure;
  std::uint32_t id = 0;
  {
    const std::scoped_lock lock(mutex_);
    // Keys sort by window and then id, so this finds the window's lowest id: of ids 3 and 7, 3
    // runs. For a window without a subclass it lands on a later window's entry or the end, hence
    // the check below.
    auto first = subclasses_.lower_bound({window, 0});
    if (first != subclasses_.end() && first->first.first == window) {
      // A copy, so the procedure can remove its own subclass while it runs.
      procedure = first->second;
      id = first->first.second;
    }
  }
  if (!procedure) return default_subclass_procedure(window, message);
  return procedure(window, message, id);
}

std::vector<NotifyIcon> TrayStandin::icons() const {
  const std::scoped_lock lock(mutex_);
  return area_.icons();
}

std::vector<NotifyIcon> TrayStandin::balloons() const {
  const std::scoped_lock lock(mutex_);
  return area_.balloons();
}

bool TrayStandin::has_subclass(WindowHandle window, std::uint32_t id) const {
  const std::scoped_lock lock(mutex_);
  return subclasses_.contains({window, id});
}

std::vector<std::pair<WindowHandle, WindowMessage>> TrayStandin::passed_on() const {
  const std::scoped_lock lock(mutex_);
  return passed_on_;
}

WindowHandle TrayStandin::foreground_window() const {
  const std::scoped_lock lock(mutex_);
  return foreground_;
}

bool TrayStandin::is_minimised(WindowHandle window) const {
  const std::scoped_lock lock(mutex_);
  return minimised_.contains(window);
}

IconHandle TrayStandin::window_small_icon(WindowHandle window) const {
  const std::scoped_lock lock(mutex_);
  auto found = small_icons_.find(window);
  return found == small_icons_.end() ? 0 : found->second;
}

std::expected<IconHandle, WindowsError> TrayStandin::application_icon() const {
  const std::scoped_lock lock(mutex_);
  if (application_icon_failure_) return std::unexpected(*application_icon_failure_);
  return kStandinApplicationIcon;
}

std::expected<std::uint32_t, std::int32_t> TrayStandin::notification_state() const {
  const std::scoped_lock lock(mutex_);
  return notification_state_;
}

bool TrayStandin::set_subclass(WindowHandle window, std::uint32_t id, SubclassProcedure procedure) {
  const std::scoped_lock lock(mutex_);
  // An empty procedure is never stored, which lets send_message take an empty one to mean that the
  // window has no subclass.
  if (subclassing_fails_ || window == 0 || !procedure) return false;
  // A second call with the same window and id replaces the procedure.
  subclasses_[{window, id}] = std::move(procedure);
  return true;
}

bool TrayStandin::remove_subclass(WindowHandle window, std::uint32_t id) {
  const std::scoped_lock lock(mutex_);
  return subclasses_.erase({window, id}) == 1;
}

std::int64_t TrayStandin::default_subclass_procedure(WindowHandle window, const WindowMessage& message) {
  const std::scoped_lock lock(mutex_);
  passed_on_.emplace_back(window, message);
  return 0;
}

bool TrayStandin::notify_icon(NotifyIconRequest request, const NotifyIcon& icon) {
  const std::scoped_lock lock(mutex_);
  // A refused request does not reach the area, so its icons and balloons stay as they were.
  if (refused_.contains(request)) return false;
  return area_.apply(request, icon);
}

}  // namespace tarvelix::platform::standin
