// The market-order notification as the page calls it: the icon and balloon
// the notification area receives, the answers and error texts, the records,
// and a balloon click arriving as the headless shell's input.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/standin/tray_standin.h"
#include "shell/shell.h"
#include "support/host_harness.h"

namespace tarvelix::test_support {
namespace {

using logstore::RecordJson;
using platform::NotifyIcon;
using platform::WindowMessage;
using platform::standin::TrayStandin;

constexpr std::uint32_t kIconId = 17740;
constexpr std::uint32_t kCallbackMessage = 0x8454;
// The number must equal kIconId, because the click is addressed to the icon by its id.
const std::string kClickLine = R"({"notification_click":17740})";

Json ok(Json value) { return Json({{"ok", std::move(value)}}); }
Json err(std::string text) { return Json({{"err", std::move(text)}}); }
// The stored row keeps its fields as JSON text inside one column, so they have to be parsed a
// second time.
RecordJson fields_of(const RecordJson& row) { return RecordJson::parse(row["details_json"].get<std::string>()); }

// One record of the notification, as stored.
void expect_record(const RecordJson& row, const std::string& name, const std::string& message) {
  EXPECT_EQ(row["event"], name);
  EXPECT_EQ(row["level"], "info");
  EXPECT_EQ(row["module"], "app::market_notification");
  EXPECT_EQ(row["message"], message);
  // The notification's records carry everything in the message, so their fields must be an empty
  // object.
  EXPECT_EQ(fields_of(row), RecordJson::object());
}

class MarketNotification : public ::testing::Test {
 protected:
  // Each test starts with the page ready and the store open. Without that, the checks on stored
  // records could not rely on them being there.
  explicit MarketNotification(HostOptions options = {}) : host_(std::move(options)) {
    host_.call("telemetry_page_ready");
    host_.wait_for_store();
  }

  TrayStandin& tray() { return *host_.standins().tray; }
  // Throws when there is no window labelled "main". The test without such a window therefore does
  // not use this fixture.
  platform::WindowHandle main_window() { return host_.shell().native_window("main").value(); }
  Json notify(const std::string& body) { return host_.call("notify_market_order", {{"body", body}}); }

  // The icon as a notification with `body` under the default title leaves it.
  NotifyIcon shown_icon(const std::u16string& info) {
    // The window's title goes into the tip and the balloon's own title stays empty. The whole icon
    // is compared, so a change to any of these values fails the tests that use it.
    return {.window = main_window(),
            .id = kIconId,
            .flags = 0x17,
            .callback_message = kCallbackMessage,
            .icon = platform::standin::kStandinApplicationIcon,
            .tip = u"Tarvelix Technician",
            .info = info,
            .info_title = u"",
            .info_flags = 0x10,
            .version = 4};
  }

  // Output lines from the first one that satisfies `first` on.
  std::vector<Json> lines_from(const std::function<bool(const Json&)>& first) const {
    // Works on a copy of the output. If no line satisfies `first`, the result is empty, and the
    // caller's check of the size reports it.
    auto lines = host_.lines();
    auto start = std::find_if(lines.begin(), lines.end(), first);
    return {start, lines.end()};
  }

  Host host_;
};

TEST_F(MarketNotification, ShowsTheBalloonWithTheTitleAsTipAndAnswersTrue) {
  EXPECT_EQ(notify("New order 42"), ok(true));
  // The list is compared as a whole, which also shows that one notification leaves exactly one
  // icon.
  EXPECT_EQ(tray().icons(), std::vector<NotifyIcon>{shown_icon(u"New order 42")});
  EXPECT_EQ(tray().balloons().size(), 1u);
  // The subclass is how the window gets to hear of clicks on the icon, so it has to be in place
  // once the balloon shows.
  EXPECT_TRUE(tray().has_subclass(main_window(), kIconId));
  const auto state = host_.records("native.market.notification.system.state", 1);
  ASSERT_EQ(state.size(), 1u);
  expect_record(state[0], "native.market.notification.system.state", "Windows notification state: succeeded, state 5");
}

// The icon stays a single one with the newer text, yet each notification puts up a balloon of its
// own.
TEST_F(MarketNotification, ASecondNotificationUpdatesTheIcon) {
  EXPECT_EQ(notify("first"), ok(true));
  EXPECT_EQ(notify("second"), ok(true));
  EXPECT_EQ(tray().icons(), std::vector<NotifyIcon>{shown_icon(u"second")});
  ASSERT_EQ(tray().balloons().size(), 2u);
  EXPECT_EQ(tray().balloons()[1].info, u"second");
}

TEST_F(MarketNotification, NothingIsShownWhileTheMainWindowIsInFrontAndNotMinimised) {
  tray().bring_to_front(main_window());
  // False is an answer and not an error: the call worked, but there was no need for a balloon.
  EXPECT_EQ(notify("order"), ok(false));
  EXPECT_TRUE(tray().icons().empty());
  // The window is left alone as well, so the decision falls before the first step that changes
  // anything.
  EXPECT_FALSE(tray().has_subclass(main_window(), kIconId));

  // Minimised, it counts as away although it is still the foreground window.
  tray().set_minimised(main_window(), true);
  EXPECT_EQ(notify("order"), ok(true));
  EXPECT_EQ(tray().icons().size(), 1u);
  // Only the shown notification wrote its record.
  EXPECT_EQ(host_.records("native.market.notification.system.state").size(), 1u);
}

TEST_F(MarketNotification, TheWindowsOwnSmallIconIsUsedWhenItHasOne) {
  // A handle unlike the application icon's, so the check below can tell which of the two was
  // taken.
  tray().set_small_icon(main_window(), 0x2F0041);
  EXPECT_EQ(notify("order"), ok(true));
  ASSERT_EQ(tray().icons().size(), 1u);
  EXPECT_EQ(tray().icons()[0].icon, 0x2F0041u);
}

TEST_F(MarketNotification, FailuresAnswerTheirTextsAndKeepEarlierSteps) {
  // The subclass is set before the icon is added. When it fails nothing is shown, because a
  // balloon without it could not report its click.
  tray().fail_subclassing();
  EXPECT_EQ(notify("order"), err("Cannot receive notification clicks"));
  EXPECT_TRUE(tray().icons().empty());
}

TEST_F(MarketNotification, NeitherIconAnswersTheWindowsErrorText) {
  // The window has no small icon of its own in this fixture, so the application icon is the last
  // choice and its failure ends the call.
  tray().fail_application_icon(platform::windows_errors::resource_type_not_found);
  EXPECT_EQ(notify("order"), err("The specified resource type cannot be found in the image file. (0x80070715)"));
  // The subclass set before stays.
  EXPECT_TRUE(tray().has_subclass(main_window(), kIconId));
  EXPECT_TRUE(tray().icons().empty());
}

TEST_F(MarketNotification, AnIconTheAreaRefusesToAddAndToChangeIsAnError) {
  // Both ways of putting the icon up are refused, so the call has nothing left to fall back on.
  tray().refuse(platform::NotifyIconRequest::add);
  tray().refuse(platform::NotifyIconRequest::modify);
  EXPECT_EQ(notify("order"), err("Cannot show market notification"));
  EXPECT_TRUE(tray().has_subclass(main_window(), kIconId));
}

TEST_F(MarketNotification, AFailedStateQueryIsLoggedAndChangesNothing) {
  // The code does not fit a signed 32-bit literal, hence the cast. The state is only logged, so
  // the balloon must still be shown.
  tray().set_notification_state(std::unexpected(static_cast<std::int32_t>(0x80070005)));
  EXPECT_EQ(notify("order"), ok(true));
  const auto state = host_.records("native.market.notification.system.state", 1);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["message"], "Windows notification state: failed: Access is denied. (0x80070005)");
}

TEST_F(MarketNotification, TheBodyIsRequiredText) {
  EXPECT_EQ(host_.call("notify_market_order"),
            err("invalid args `body` for command `notify_market_order`: command notify_market_order missing "
                "required key body"));
  EXPECT_TRUE(tray().icons().empty());
}

TEST_F(MarketNotification, AClickOnTheBalloonRaisesTheMainWindowAndTellsThePage) {
  ASSERT_EQ(notify("order"), ok(true));
  host_.send_line(kClickLine);
  // Waits for the last output of the click. The window's lines come before it, so they can be
  // collected without waiting again.
  ASSERT_FALSE(
      host_.wait_for_line([](const Json& line) { return line.value("event", "") == "market-notification-click"; })
          .is_null());
  const auto lines = lines_from([](const Json& line) { return line.value("do", "") == "unminimize"; });
  // The size is fixed and the order matters: the window is restored, shown and focused before the
  // page is told, so the page handles the click in a visible window.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], Json({{"window", "main"}, {"do", "unminimize"}}));
  EXPECT_EQ(lines[1], Json({{"window", "main"}, {"do", "show"}}));
  EXPECT_EQ(lines[2], Json({{"window", "main"}, {"do", "focus"}}));
  EXPECT_EQ(lines[3], Json({{"event", "market-notification-click"}, {"payload", nullptr}}));
  const auto display = host_.records("native.market.notification.display", 1);
  ASSERT_EQ(display.size(), 1u);
  expect_record(display[0], "native.market.notification.display", "Windows notification event: clicked");
  // The click is handled here, not passed on.
  EXPECT_TRUE(tray().passed_on().empty());

  // The balloon is gone: a second click reaches nothing; a call after it shows
  // that the line was handled.
  host_.send_line(kClickLine);
  // The icon is still usable after its balloon was clicked, and the event count stays at the 1
  // from the first click.
  EXPECT_EQ(notify("next"), ok(true));
  EXPECT_EQ(host_.events("market-notification-click").size(), 1u);
}

TEST_F(MarketNotification, OtherBalloonEventsAreLoggedAndPassedOn) {
  ASSERT_EQ(notify("order"), ok(true));
  const struct {
    // The event is in the low 16 bits and the icon's id may sit above them. (17740 << 16) | 1028
    // must be read as 1028, and the rows with nothing in the upper half are read the same way.
    std::int64_t lparam;
    const char* word;  // nullptr: no record
  } cases[] = {{1026, "shown"}, {1027, "hidden"}, {(kIconId << 16) | 1028, "timeout"}, {0x0200, nullptr}};
  std::vector<std::pair<platform::WindowHandle, WindowMessage>> expected;
  for (const auto& event : cases) {
    const WindowMessage message{.message = kCallbackMessage, .wparam = 0, .lparam = event.lparam};
    // Every message is answered with 0 and noted as passed on, including the one that leaves no
    // record.
    EXPECT_EQ(tray().send_message(main_window(), message), 0);
    expected.emplace_back(main_window(), message);
  }
  EXPECT_EQ(tray().passed_on(), expected);
  const auto display = host_.records("native.market.notification.display", 3);
  ASSERT_EQ(display.size(), 3u);
  // The records line up with the first three cases by index. The case without a word therefore has
  // to stay last, or its null pointer would be used here.
  for (std::size_t i = 0; i < display.size(); ++i) {
    expect_record(display[i], "native.market.notification.display",
                  std::string("Windows notification event: ") + cases[i].word);
  }
  EXPECT_TRUE(host_.events("market-notification-click").empty());
}

TEST_F(MarketNotification, DestroyingTheMainWindowDeletesTheIconAndTheSubclass) {
  ASSERT_EQ(notify("order"), ok(true));
  // Cleaning up happens when the window goes away, since the icon and the subclass both belong to
  // it.
  tray().destroy_window(main_window());
  EXPECT_TRUE(tray().icons().empty());
  EXPECT_FALSE(tray().has_subclass(main_window(), kIconId));
  // The message that triggers the clean-up is still handed on, so the window's own handling of its
  // end is not cut off.
  const std::vector<std::pair<platform::WindowHandle, WindowMessage>> passed = {
      {main_window(), WindowMessage{.message = 0x0082}}};
  EXPECT_EQ(tray().passed_on(), passed);
}

TEST(MarketNotificationWindows, WithoutAMainWindowTheNotificationIsUnavailable) {
  HostOptions options;
  // The only thing changed is the label. A window exists, but not under the name the command looks
  // for.
  options.app_config = [](shell::AppConfig& config) { config.windows[0].label = "status"; };
  Host host(std::move(options));
  EXPECT_EQ(host.call("notify_market_order", {{"body", "order"}}), err("Main window unavailable"));
}

// The tip holds at most 127 UTF-16 units and the balloon's text 255; a
// character whose pair would cross the limit is left out whole.
TEST(MarketNotificationTexts, TitleAndBodyAreCutAtTheirUnitLimitsWithoutSplittingAPair) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, two units
  const std::u16string face16 = u"\U0001F600";
  // With 126 letters a two-unit character would end at 128, past 127, so it is dropped whole and
  // 126 remain. With 125 it ends exactly at 127 and stays, and the z after it goes. The body does
  // the same around 255: 254 + 2 is too long, 253 + 2 just fits.
  const struct {
    std::string title, body;
    std::u16string tip, info;
  } cases[] = {
      {"Tarvelix Technician", "", u"Tarvelix Technician", u""},
      {std::string(200, 'a'), std::string(300, 'b'), std::u16string(127, u'a'), std::u16string(255, u'b')},
      {std::string(126, 'a') + face, std::string(254, 'b') + face, std::u16string(126, u'a'),
       std::u16string(254, u'b')},
      {std::string(125, 'a') + face + "z", std::string(253, 'b') + face + "z", std::u16string(125, u'a') + face16,
       std::u16string(253, u'b') + face16},
      {"Zähler " + face, "Auftrag 7 ✓", u"Zähler " + face16, u"Auftrag 7 ✓"},
  };
  for (const auto& test : cases) {
    HostOptions options;
    // The title is part of the configuration the host starts with, so each case needs a host of
    // its own.
    options.app_config = [&](shell::AppConfig& config) { config.windows[0].title = test.title; };
    Host host(std::move(options));
    // A text that is too long or empty is no error. It is cut or left empty, and the call still
    // answers true.
    EXPECT_EQ(host.call("notify_market_order", {{"body", test.body}}), ok(true));
    auto& tray = *host.standins().tray;
    ASSERT_EQ(tray.icons().size(), 1u) << test.title;
    EXPECT_EQ(tray.icons()[0].tip, test.tip) << test.title;
    EXPECT_EQ(tray.icons()[0].info, test.info) << test.body;
    // An empty text puts no balloon up.
    EXPECT_EQ(tray.balloons().size(), test.info.empty() ? 0u : 1u) << test.body;
  }
}

}  // namespace
}  // namespace tarvelix::test_support
