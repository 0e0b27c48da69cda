// Windows as the page's side sees them: start pages, navigation with its
// page loads, window actions and events.

#include <gtest/gtest.h>

#include <thread>

#include "shell/headless_session.h"

namespace tarvelix::shell {
namespace {

using test_support::Session;

std::string load_text(const std::string& window, const PageLoad& load) {
  return window + (load.phase == PageLoadPhase::started ? " Started " : " Finished ") + load.url;
}

TEST(Windows, EachConfiguredWindowLoadsItsPageBeforeSetUp) {
  AppConfig config = test_support::one_window_config();
  config.windows.push_back(test_support::window("status", "app0123://localhost/status.html"));
  Session session("", config);
  std::vector<std::string> loads;
  session.shell().on_page_load(
      [&](Shell&, const std::string& window, const PageLoad& load) { loads.push_back(load_text(window, load)); });
  session.shell().on_setup([&](Shell& shell) -> std::expected<void, std::string> {
    EXPECT_TRUE(shell.has_window("main"));
    EXPECT_TRUE(shell.has_window("status"));
    loads.push_back("setup");
    return {};
  });
  session.run();
  EXPECT_EQ(loads, (std::vector<std::string>{"main Started builtin://localhost/index.html",
                                             "main Finished builtin://localhost/index.html",
                                             "status Started app0123://localhost/status.html",
                                             "status Finished app0123://localhost/status.html", "setup"}));
  const auto lines = session.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"window":"main","navigate":"builtin://localhost/index.html"})");
  EXPECT_EQ(lines[1], R"({"window":"main","page_load":{"phase":"Started","url":"builtin://localhost/index.html"}})");
  EXPECT_EQ(lines[2], R"({"window":"main","page_load":{"phase":"Finished","url":"builtin://localhost/index.html"}})");
}

TEST(Windows, NavigationFromACommandWritesItsLinesBeforeTheAnswer) {
  Session session(R"({"id":1,"cmd":"go","args":{"url":"app0123://localhost/next.html?x=1"}})"
                  "\n");
  std::vector<std::string> loads;
  session.shell().on_page_load(
      [&](Shell&, const std::string& window, const PageLoad& load) { loads.push_back(load_text(window, load)); });
  session.commands({{"go", [&](Invocation& call) {
                       auto done = call.app->navigate("main", std::get<Json>(call.body)["url"].get<std::string>());
                       call.responder.resolve(done.has_value());
                     }}});
  session.run();
  const auto lines = session.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], R"({"window":"main","navigate":"app0123://localhost/next.html?x=1"})");
  EXPECT_EQ(lines[4], R"({"window":"main","page_load":{"phase":"Started","url":"app0123://localhost/next.html?x=1"}})");
  EXPECT_EQ(lines[5],
            R"({"window":"main","page_load":{"phase":"Finished","url":"app0123://localhost/next.html?x=1"}})");
  EXPECT_EQ(lines[6], R"({"id":1,"ok":true})");
  EXPECT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads.back(), "main Finished app0123://localhost/next.html?x=1");
}

TEST(Windows, ActionsAreWrittenForTheirWindow) {
  Session session(R"({"id":1,"cmd":"raise"})"
                  "\n");
  session.commands({{"raise", [](Invocation& call) {
                       for (auto action : {WindowAction::show, WindowAction::unminimize, WindowAction::focus}) {
                         (void)call.app->window_action("main", action);
                       }
                       call.responder.resolve(nullptr);
                     }}});
  session.run();
  const auto lines = session.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], R"({"window":"main","do":"show"})");
  EXPECT_EQ(lines[4], R"({"window":"main","do":"unminimize"})");
  EXPECT_EQ(lines[5], R"({"window":"main","do":"focus"})");
}

TEST(Windows, EachWindowHasItsOwnHandleAndTitle) {
  AppConfig config = test_support::one_window_config();
  config.windows[0].title = "Tarvelix Technician";
  config.windows.push_back(test_support::window("status", "status.html"));
  Session session("", config);
  session.run();
  auto main = session.shell().native_window("main");
  auto status = session.shell().native_window("status");
  ASSERT_TRUE(main && status);
  EXPECT_NE(*main, 0u);
  EXPECT_NE(*main, *status);
  EXPECT_EQ(session.shell().native_window("main"), main);
  EXPECT_EQ(session.shell().window_title("main"), "Tarvelix Technician");
  EXPECT_EQ(session.shell().native_window("settings").error(), R"(window "settings" not found)");
  EXPECT_EQ(session.shell().window_title("settings").error(), R"(window "settings" not found)");
}

TEST(Windows, ABalloonClickLineReachesTheClickHandlerOnTheLoopsThread) {
  Session session(R"({"notification_click":17740})"
                  "\n"
                  R"({"notification_click":0})"
                  "\n");
  std::vector<std::uint32_t> clicks;
  std::thread::id loop_thread;
  bool on_loop_thread = true;
  session.shell().on_run_event([&](Shell&, const RunEvent& event) {
    if (event.kind == RunEventKind::ready) loop_thread = std::this_thread::get_id();
  });
  session.shell().on_notification_click([&](Shell&, std::uint32_t icon) {
    clicks.push_back(icon);
    on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
  });
  session.run();
  EXPECT_EQ(clicks, (std::vector<std::uint32_t>{17740, 0}));
  EXPECT_TRUE(on_loop_thread);
  // The line itself writes nothing.
  EXPECT_EQ(session.lines().size(), 3u);
}

TEST(Windows, UnknownWindowIsAnErrorAndWritesNothing) {
  Session session("");
  session.run();
  const auto before = session.output();
  auto navigated = session.shell().navigate("settings", "index.html");
  auto shown = session.shell().window_action("settings", WindowAction::show);
  ASSERT_FALSE(navigated);
  ASSERT_FALSE(shown);
  EXPECT_EQ(navigated.error(), R"(window "settings" not found)");
  EXPECT_EQ(shown.error(), R"(window "settings" not found)");
  EXPECT_FALSE(session.shell().has_window("settings"));
  EXPECT_EQ(session.output(), before);
}

TEST(Events, EmitWritesNameAndPayloadAsBuilt) {
  Session session(R"({"id":1,"cmd":"tell"})"
                  "\n");
  session.commands({{"tell", [](Invocation& call) {
                       call.app->emit("bootstrap-state", Json{{"kind", "checking"}, {"version", nullptr}});
                       call.responder.resolve(nullptr);
                     }}});
  session.run();
  EXPECT_EQ(session.lines().at(3), R"({"event":"bootstrap-state","payload":{"kind":"checking","version":null}})");
}

TEST(PageUrl, RelativePagesAreBuiltinFiles) {
  EXPECT_EQ(page_url("index.html"), "builtin://localhost/index.html");
  EXPECT_EQ(page_url("/sub/page.html"), "builtin://localhost/sub/page.html");
  EXPECT_EQ(page_url("app1234://localhost/index.html"), "app1234://localhost/index.html");
}

}  // namespace
}  // namespace tarvelix::shell
