#pragma once
// The notification area's rules for its icons: an icon is named by its
// window and id; adding one that exists fails, as does changing, removing or
// versioning one that does not; a request changes only the members its flags
// name. A request whose flags carry a non-empty balloon text puts that
// balloon up. Not locked: its stand-in is.

#include <optional>
#include <vector>

#include "platform/tray.h"

namespace tarvelix::platform::standin {

class NotificationArea {
 public:
  bool apply(NotifyIconRequest request, const NotifyIcon& icon);

  // The icons in the order they were added.
  std::vector<NotifyIcon> icons() const;
  // Every balloon put up, in order, as its icon was then.
  const std::vector<NotifyIcon>& balloons() const { return balloons_; }

  // Takes down the balloon of the first icon with `id` whose balloon is up;
  // that icon, or nothing when no such balloon is up.
  std::optional<NotifyIcon> take_balloon(std::uint32_t id);

 private:
  struct Entry {
    NotifyIcon icon;
    bool balloon_up = false;
  };
  void change(Entry& kept, const NotifyIcon& request);

  std::vector<Entry> entries_;
  std::vector<NotifyIcon> balloons_;
};

}  // namespace tarvelix::platform::standin
