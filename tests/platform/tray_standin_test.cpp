// The stand-in notification area: its rules for icons and balloons, and the
// messages a balloon click sends to the icon's window.

#include <gtest/gtest.h>

#include "platform/standin/tray_standin.h"

namespace tarvelix::platform::standin {
namespace {

constexpr WindowHandle kWindow = 0x10010;
constexpr std::uint32_t kId = 7;
constexpr std::uint32_t kCallback = 0x8001;

NotifyIcon balloon(std::u16string text) {
  using namespace notify_icon_flags;
  return {
      .window = kWindow, .id = kId, .flags = message | info, .callback_message = kCallback, .info = std::move(text)};
}

TEST(TrayStandin, IconsFollowTheAreasRules) {
  TrayStandin tray;
  const NotifyIcon missing{.window = kWindow, .id = kId};
  EXPECT_FALSE(tray.notify_icon(NotifyIconRequest::modify, missing));
  EXPECT_FALSE(tray.notify_icon(NotifyIconRequest::remove, missing));
  EXPECT_FALSE(tray.notify_icon(NotifyIconRequest::set_version, missing));

  EXPECT_TRUE(tray.notify_icon(NotifyIconRequest::add, balloon(u"one")));
  EXPECT_FALSE(tray.notify_icon(NotifyIconRequest::add, balloon(u"again")));
  // A change keeps what its flags do not name.
  EXPECT_TRUE(tray.notify_icon(
      NotifyIconRequest::modify,
      {.window = kWindow, .id = kId, .flags = notify_icon_flags::tip, .tip = u"tip", .info = u"ignored"}));
  NotifyIcon expected = balloon(u"one");
  expected.flags |= notify_icon_flags::tip;
  expected.tip = u"tip";
  EXPECT_EQ(tray.icons(), std::vector<NotifyIcon>{expected});
  EXPECT_FALSE(tray.notify_icon(NotifyIconRequest::set_version, {.window = kWindow, .id = kId, .version = 5}));

  EXPECT_TRUE(tray.notify_icon(NotifyIconRequest::remove, missing));
  EXPECT_TRUE(tray.icons().empty());
  EXPECT_EQ(tray.balloons(), std::vector<NotifyIcon>{balloon(u"one")});
}

TEST(TrayStandin, AClickSendsTheCallbackMessageInTheFormOfTheIconsVersion) {
  TrayStandin tray;
  std::vector<WindowMessage> received;
  ASSERT_TRUE(tray.set_subclass(kWindow, 3, [&](WindowHandle, const WindowMessage& message, std::uint32_t id) {
    EXPECT_EQ(id, 3u);
    received.push_back(message);
    return std::int64_t{0};
  }));
  EXPECT_FALSE(tray.click_balloon(kId));  // no icon yet

  ASSERT_TRUE(tray.notify_icon(NotifyIconRequest::add, balloon(u"first")));
  EXPECT_TRUE(tray.click_balloon(kId));
  EXPECT_FALSE(tray.click_balloon(kId));  // the balloon went with the click

  ASSERT_TRUE(tray.notify_icon(NotifyIconRequest::set_version, {.window = kWindow, .id = kId, .version = 4}));
  ASSERT_TRUE(tray.notify_icon(NotifyIconRequest::modify, balloon(u"second")));
  EXPECT_TRUE(tray.click_balloon(kId));

  const std::vector<WindowMessage> expected = {{.message = kCallback, .wparam = kId, .lparam = 1029},
                                               {.message = kCallback, .wparam = 0, .lparam = (kId << 16) | 1029}};
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(tray.passed_on().empty());

  // Without its subclass the window handles messages itself.
  EXPECT_TRUE(tray.remove_subclass(kWindow, 3));
  EXPECT_FALSE(tray.remove_subclass(kWindow, 3));
  tray.destroy_window(kWindow);
  ASSERT_EQ(tray.passed_on().size(), 1u);
  EXPECT_EQ(tray.passed_on()[0].second.message, window_messages::nc_destroy);
}

}  // namespace
}  // namespace tarvelix::platform::standin
