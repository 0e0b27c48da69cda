#include "platform/standin/notification_area.h"

#include <algorithm>

namespace tarvelix::platform::standin {

std::vector<NotifyIcon> NotificationArea::icons() const {
  std::vector<NotifyIcon> icons;
  for (const auto& entry : entries_) icons.push_back(entry.icon);
  return icons;
}

void NotificationArea::change(Entry& kept, const NotifyIcon& request) {
  using namespace notify_icon_flags;
  kept.icon.flags |= request.flags;
  if (request.flags & message) kept.icon.callback_message = request.callback_message;
  if (request.flags & icon) kept.icon.icon = request.icon;
  if (request.flags & tip) kept.icon.tip = request.tip;
  if (request.flags & info) {
    kept.icon.info = request.info;
    kept.icon.info_title = request.info_title;
    kept.icon.info_flags = request.info_flags;
    kept.balloon_up = !request.info.empty();
    if (kept.balloon_up) balloons_.push_back(kept.icon);
  }
}

bool NotificationArea::apply(NotifyIconRequest request, const NotifyIcon& icon) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.icon.window == icon.window && entry.icon.id == icon.id;
  });
  if (request == NotifyIconRequest::add) {
    if (found != entries_.end()) return false;
    change(entries_.emplace_back(Entry{.icon = {.window = icon.window, .id = icon.id}}), icon);
    return true;
  }
  if (found == entries_.end()) return false;
  switch (request) {
    case NotifyIconRequest::modify: change(*found, icon); return true;
    case NotifyIconRequest::remove: entries_.erase(found); return true;
    case NotifyIconRequest::set_version:
      if (icon.version > kNotifyIconVersion4) return false;
      found->icon.version = icon.version;
      return true;
    case NotifyIconRequest::add: break;
  }
  return false;
}

std::optional<NotifyIcon> NotificationArea::take_balloon(std::uint32_t id) {
  for (auto& entry : entries_) {
    if (entry.icon.id != id || !entry.balloon_up) continue;
    entry.balloon_up = false;
    return entry.icon;
  }
  return std::nullopt;
}

}  // namespace tarvelix::platform::standin
