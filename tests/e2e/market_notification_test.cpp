// The market-order notification of the started host: the page's call shows
// the balloon, and the user's click on it, given as the headless input line
// {"notification_click":17740}, brings the main window back and tells the page.

#include <gtest/gtest.h>

#include "host_process.h"

namespace tarvelix::e2e {
namespace {

using core::Json;

TEST(MarketNotification, AClickOnTheBalloonRaisesTheMainWindowAndEmitsTheEvent) {
  HostFolders folders("market-notification");
  HostProcess host(test_host(), folders);
  host.send(R"({"id":1,"cmd":"notify_market_order","args":{"body":"New market order"}})");
  EXPECT_EQ(host.answer(1), Json({{"id", 1}, {"ok", true}}));

  host.send(R"({"notification_click":17740})");
  const auto is_click = [](const Json& line) { return line.value("event", "") == "market-notification-click"; };
  ASSERT_TRUE(host.wait_for(is_click));
  const auto& seen = host.seen();
  ASSERT_GE(seen.size(), 4u);
  const std::vector<Json> last(seen.end() - 4, seen.end());
  EXPECT_EQ(last,
            (std::vector<Json>{Json({{"window", "main"}, {"do", "unminimize"}}),
                               Json({{"window", "main"}, {"do", "show"}}), Json({{"window", "main"}, {"do", "focus"}}),
                               Json({{"event", "market-notification-click"}, {"payload", nullptr}})}));

  host.send(R"({"exit":true})");
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace tarvelix::e2e
