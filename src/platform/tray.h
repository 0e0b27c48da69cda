#pragma once
// The notification area of the desktop and what a notification icon needs of
// its window: whether the window is in front, its icons, a hook in front of
// its message handling (a window subclass) that receives the icon's callback
// messages, and the icons themselves with their tooltip and balloon. Every
// call belongs on the thread that owns the window (the event loop's).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// A window as the desktop names it; 0 is none.
using WindowHandle = std::uint64_t;
// An icon as the desktop names it; 0 is none.
using IconHandle = std::uint64_t;

struct WindowMessage {
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;

  friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

namespace window_messages {
// The window's last message: it is being destroyed.
inline constexpr std::uint32_t nc_destroy = 0x0082;
}  // namespace window_messages

// Answers a message sent to a subclassed window: the window, the message and
// the id under which the procedure was set.
using SubclassProcedure = std::function<std::int64_t(WindowHandle, const WindowMessage&, std::uint32_t id)>;

enum class NotifyIconRequest { add, modify, remove, set_version };

// Which members of a NotifyIcon a request carries.
namespace notify_icon_flags {
inline constexpr std::uint32_t message = 0x01;
inline constexpr std::uint32_t icon = 0x02;
inline constexpr std::uint32_t tip = 0x04;
inline constexpr std::uint32_t info = 0x10;
}  // namespace notify_icon_flags

// A balloon that makes no sound.
inline constexpr std::uint32_t kBalloonNoSound = 0x10;
// The icon's callback messages say which balloon event happened in the low
// word of lParam and the icon's id in the high word.
inline constexpr std::uint32_t kNotifyIconVersion4 = 4;

namespace balloon_events {
inline constexpr std::uint16_t shown = 1026;
inline constexpr std::uint16_t hidden = 1027;
inline constexpr std::uint16_t timed_out = 1028;
inline constexpr std::uint16_t clicked = 1029;
}  // namespace balloon_events

// One notification-area icon of a window, identified by the window and `id`.
struct NotifyIcon {
  WindowHandle window = 0;
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::uint32_t callback_message = 0;
  IconHandle icon = 0;
  std::u16string tip{};         // at most 127 units
  std::u16string info{};        // the balloon's text, at most 255 units
  std::u16string info_title{};  // the balloon's title
  std::uint32_t info_flags = 0;
  std::uint32_t version = 0;  // for set_version

  friend bool operator==(const NotifyIcon&, const NotifyIcon&) = default;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // The window the user works in; 0 when there is none.
  virtual WindowHandle foreground_window() const = 0;
  virtual bool is_minimised(WindowHandle window) const = 0;
  // The small icon the window shows; 0 when it has none.
  virtual IconHandle window_small_icon(WindowHandle window) const = 0;
  // The system's generic application icon, or the error that kept it from loading.
  virtual std::expected<IconHandle, WindowsError> application_icon() const = 0;
  // Whether the user takes notifications now: the desktop's state number,
  // or the HRESULT of the failed query.
  virtual std::expected<std::uint32_t, std::int32_t> notification_state() const = 0;

  // Puts `procedure` in front of the window's message handling under `id`,
  // replacing the one set under that id before; false when that fails.
  virtual bool set_subclass(WindowHandle window, std::uint32_t id, SubclassProcedure procedure) = 0;
  // False when nothing is set under `id`.
  virtual bool remove_subclass(WindowHandle window, std::uint32_t id) = 0;
  // The window's own handling of a message, which a subclass passes it on to.
  virtual std::int64_t default_subclass_procedure(WindowHandle window, const WindowMessage& message) = 0;

  // Adds, changes or removes a notification icon; false when the request fails
  // (an add of an icon that exists, a change of one that does not).
  virtual bool notify_icon(NotifyIconRequest request, const NotifyIcon& icon) = 0;
};

}  // namespace tarvelix::platform
