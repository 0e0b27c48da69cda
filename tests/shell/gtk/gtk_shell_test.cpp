// The gtk backend in a real window under a private X server: the page-side
// bridge, events, channels, the private scheme, navigation and its refusals,
// run events and exit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/gtk/glib_handles.h"
#include "shell/gtk/gtk_session.h"
#include "shell/gtk/web_view_access.h"
#include "shell/headless_shell.h"
#include "support/x_screenshot.h"

namespace tarvelix::shell {
namespace {

using namespace test_support;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The alias only gives these tests a suite name of their own; the fixture's behaviour comes from
// WindowTest.
class GtkShellTest : public WindowTest {};

// A loopback HTTP server that counts what reaches it: nothing should.
class CountingServer {
 public:
  // The port is bound before the thread starts, so origin() already names the right port when the
  // constructor returns. The thread only runs the accept loop.
  CountingServer() {
    // The pattern matches any path, so every GET that gets through is counted, whatever address
    // the page tried.
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++hits_;
      response.set_content("<p>foreign</p>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets the join finish. The join has to come
  // before the members go: the thread still uses server_, and destroying a joinable std::thread
  // ends the process.
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  // Atomic because the handler counts on the server's threads while the test reads the count on
  // its own.
  std::atomic<int> hits_{0};
  std::thread thread_;
};

// Takes a picture of the whole screen after each frame the window draws,
// until the page shows on it, then exits. Only a drawn frame can change the
// screen; pictures taken on a timer would keep the main loop from drawing
// when each takes longer than its period, as on a busy machine.
struct ScreenWatch {
  std::filesystem::path png;
  Shell* app = nullptr;
  int exit_code = 0;
  bool shown = false;
  std::string problem = "the page never showed on the screen";
  // The frame clock belongs to the window. The watch holds a reference of its own, so the
  // destructor can still disconnect from it when the window has gone first.
  gtk::GObjectHandle<GdkFrameClock> clock{};
  // Zero stands for "not connected"; GLib never hands out zero as a handler id.
  gulong painted_handler = 0;

  // A run ended otherwise leaves the watch connected.
  ~ScreenWatch() {
    if (painted_handler != 0) g_signal_handler_disconnect(clock.get(), painted_handler);
  }

  // The window must be realized by now, since GTK gives no frame clock for a widget that is not.
  // The signal keeps a bare pointer to this watch, so the watch must stay in place until it is
  // disconnected.
  void start(Shell* shell, int code) {
    app = shell;
    exit_code = code;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(gtk_web_view(*shell, "main")));
    clock = gtk::add_ref(gtk_widget_get_frame_clock(window));
    painted_handler = g_signal_connect(clock.get(), "after-paint", G_CALLBACK(&ScreenWatch::painted), this);
    // One frame at least, for a page that is drawn already.
    gtk_widget_queue_draw(window);
  }

  // Runs after each painted frame. A good capture with the wrong colour waits for the next frame;
  // a good capture with the right one ends the run. A failed capture ends it too, with its error
  // in problem, so the exit code is the same either way and only shown tells the two apart.
  static void painted(GdkFrameClock*, gpointer data) {
    auto& watch = *static_cast<ScreenWatch*>(data);
    // The screen holds the frame once the X server has handled its drawing.
    gdk_display_sync(gdk_display_get_default());
    auto captured = test_support::capture_display(std::getenv("DISPLAY"), watch.png);
    if (!captured) watch.problem = captured.error();
    // The capture is tested first, so the picture is only read when it was written. The pixel must
    // be exactly red 247, green 248, blue 255 and opaque.
    watch.shown = captured && png_pixel(watch.png, 1300, 700) == std::array<int, 4>{247, 248, 255, 255};
    if (!watch.shown && captured) return;
    // Disconnected before exit() so that no later frame takes another picture. Clearing the id
    // keeps the destructor from disconnecting a second time.
    g_signal_handler_disconnect(watch.clock.get(), watch.painted_handler);
    watch.painted_handler = 0;
    watch.app->exit(watch.exit_code);
  }
};

// The page drives this test: it makes the calls below, gathers what came back and sends it all in
// one "report" call. That call starts a snapshot, the snapshot starts the screen watch, and the
// watch ends the run with 7. The expectations are checked after run() has returned, when the
// handlers no longer write to these variables.
TEST_F(GtkShellTest, PageReachesTheHostThroughTheBridge) {
  GtkSession session;
  Json report;
  RawBody bytes_seen;
  // Keeps the channel beyond the call that brought it, so that "send_again" can try it after the
  // page has closed it.
  std::shared_ptr<Channel> held;
  std::string window_seen;
  bool snapshot_written = false;
  std::thread late_answers;

  session.on("echo", [&](Invocation& call) {
    window_seen = call.window;
    call.responder.resolve(std::get<Json>(call.body));
  });
  session.on("fail", [](Invocation& call) { call.responder.reject(Json{{"code", 7}, {"message", "bad"}}); });
  session.on("answer_later", [&](Invocation& call) {
    // Answered from another thread, in the opposite order of the calls.
    const int n = std::get<Json>(call.body).at("n").get<int>();
    std::thread([n, responder = call.responder] {
      // n = 3 waits 60 ms, n = 2 waits 120 ms and n = 1 waits 180 ms, so the highest number is
      // answered first.
      std::this_thread::sleep_for(std::chrono::milliseconds(60 * (4 - n)));
      // The lambda is not mutable, which makes its captured responder const, so the answer is
      // given through a fresh copy.
      Responder(responder).resolve(n * 10);
    }).detach();
  });
  session.on("bytes", [&](Invocation& call) {
    bytes_seen = std::get<RawBody>(call.body);
    call.responder.resolve(static_cast<int>(bytes_seen.bytes.size()));
  });
  session.on("emit", [](Invocation& call) {
    const Json args = std::get<Json>(call.body);
    call.app->emit(args.at("event").get<std::string>(), args.at("payload"));
    call.responder.resolve(nullptr);
  });
  session.on("send_on_channel", [&](Invocation& call) {
    const Json args = std::get<Json>(call.body);
    auto channel = call.app->channel_from_argument(args.at("nested").at("onProgress"));
    // A failed ASSERT leaves this lambda only; the test body goes on.
    ASSERT_TRUE(channel.has_value()) << channel.error();
    held = *channel;
    // Sends from a thread of its own, so messages may still be on their way when the call is
    // answered. The results are dropped here because the page's report shows what arrived.
    late_answers = std::thread([channel = *channel, count = args.at("count").get<int>()] {
      for (int i = 0; i < count; ++i) (void)channel->send(Json{{"step", i}});
    });
    call.responder.resolve(nullptr);
  });
  session.on("send_again", [&](Invocation& call) {
    auto sent = held->send(Json("late"));
    call.responder.resolve(sent ? Json("sent") : Json(sent.error()));
  });
  // Lives in the test body because the paint handler keeps a pointer to it for as long as the run
  // lasts.
  ScreenWatch screen{artifacts_dir() / "bridge_screen.png"};
  // Nothing else ends this run: exit(7) is reached only through the snapshot's callback and then
  // the screen watch, so both pictures are tried before the window goes.
  session.on("report", [&](Invocation& call) {
    report = std::get<Json>(call.body);
    call.responder.resolve(nullptr);
    snapshot_to_png(*call.app, "main", artifacts_dir() / "bridge_page.png", [&, app = call.app](bool written) {
      snapshot_written = written;
      screen.start(app, 7);
    });
  });
  // The icon is set before the run so that it is in place when the page asks for it. GTK keeps its
  // own reference to the default icon, so ours is dropped at once.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 3);
  gdk_pixbuf_fill(icon, 0x306cffff);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  EXPECT_EQ(session.run(), 7);
  // The thread exists only if the page made the "send_on_channel" call, hence the check.
  if (late_answers.joinable()) late_answers.join();

  EXPECT_EQ(report.at("echo"), (Json{{"ok", {{"a", 1}, {"text", "grüße"}}}}));
  EXPECT_EQ(window_seen, "main");
  EXPECT_EQ(report.at("fail"), (Json{{"err", {{"code", 7}, {"message", "bad"}}}}));
  EXPECT_EQ(report.at("unknown"), (Json{{"err", "Command no_such_command not found"}}));
  // The answers were given in the order 30, 20, 10, yet the page lists 30, 10, 20: each answer has
  // to find its own call, not the one that has waited longest.
  EXPECT_EQ(report.at("later"), Json::parse(R"([{"ok":30},{"ok":10},{"ok":20}])"));
  EXPECT_EQ(bytes_seen.bytes, (Bytes{0, 1, 255}));
  EXPECT_EQ(report.at("event"), (Json{{"n", 1}}));
  EXPECT_FALSE(report.contains("unlistened"));
  EXPECT_EQ(report.at("channel"), Json::parse(R"([{"step":0},{"step":1},{"step":2}])"));
  EXPECT_THAT(report.at("after_close").at("ok").get<std::string>(), HasSubstr("is closed"));
  // Two by three pixels of 0x306cff, opaque.
  const Json& image = report.at("icon").at("ok");
  EXPECT_EQ(image.at("width"), 2);
  EXPECT_EQ(image.at("height"), 3);
  // Six pixels of four bytes, 30 6c ff ff each, are 24 bytes and so 32 base64 characters without
  // padding.
  EXPECT_EQ(image.at("rgba"), "MGz//zBs//8wbP//MGz//zBs//8wbP//");
  EXPECT_EQ(report.at("frozen"), true);

  EXPECT_THAT(session.loads(), ElementsAre("main Started builtin://localhost/index.html",
                                           "main Finished builtin://localhost/index.html"));
  EXPECT_THAT(session.run_events(), ElementsAre("Ready", "Idle", "ExitRequested(7)", "Exit(7)"));
  ASSERT_TRUE(snapshot_written);
  // The page paints no background of its own: the window's colour shows.
  EXPECT_EQ(png_pixel(artifacts_dir() / "bridge_page.png", 1300, 700), (std::array<int, 4>{247, 248, 255, 255}));
  // The whole screen, as the end-to-end tests take it of the host's window.
  EXPECT_TRUE(screen.shown) << screen.problem;
}

// The start page hands over a channel with "hold" and then calls "ready". That handler tries two
// foreign addresses and an unknown window, all to be refused, and then moves the window to
// page.html, whose "report" ends the run.
TEST_F(GtkShellTest, NavigationStaysOnOurOwnSchemes) {
  CountingServer foreign;
  GtkSession session({test_window("main", "start.html")});
  std::shared_ptr<Channel> held;
  std::vector<std::string> refusals;
  Json report;
  std::string send_after_navigation;

  session.on("hold", [&](Invocation& call) {
    held = call.app->channel_from_argument(std::get<Json>(call.body).at("channel")).value();
    call.responder.resolve(nullptr);
  });
  session.on("ready", [&](Invocation& call) {
    // The second address has a live server behind it, so an error there comes from the refusal and
    // not from a failed connection.
    for (const std::string& url : {std::string("https://example.com/"), foreign.origin() + "/"}) {
      auto refused = call.app->navigate("main", url);
      refusals.push_back(refused ? "navigated" : refused.error());
    }
    auto no_window = call.app->navigate("other", "index.html");
    refusals.push_back(no_window ? "navigated" : no_window.error());
    // The server's port is picked at run time, so its origin travels to the page in the query.
    auto moved = call.app->navigate("main", std::string(kPackageUrl) + "page.html?foreign=" + foreign.origin());
    EXPECT_TRUE(moved.has_value()) << moved.error();
    call.responder.resolve(nullptr);
  });
  session.on("report", [&](Invocation& call) {
    report = std::get<Json>(call.body);
    // The channel came from the start page, which the navigation has replaced by now, so this send
    // must fail.
    auto sent = held->send(Json("to a page that is gone"));
    send_after_navigation = sent ? "sent" : sent.error();
    call.responder.resolve(nullptr);
    // exit() waits in the snapshot's callback because the window must still be there while the
    // picture is taken.
    snapshot_to_png(*call.app, "main", artifacts_dir() / "package_page.png", [app = call.app](bool) { app->exit(0); });
  });

  EXPECT_EQ(session.run(), 0);
  EXPECT_EQ(foreign.hits(), 0);
  // An ASSERT, since the lines below index the list.
  ASSERT_EQ(refusals.size(), 3u);
  EXPECT_THAT(refusals[0], HasSubstr("is refused"));
  EXPECT_THAT(refusals[1], HasSubstr("is refused"));
  EXPECT_EQ(refusals[2], "window \"other\" not found");
  const std::string page = std::string(kPackageUrl) + "page.html?foreign=" + foreign.origin();
  ASSERT_TRUE(report.is_object());
  // The page sees itself under the registered scheme, while the load hook further down reports the
  // same page under kPackageUrl.
  EXPECT_EQ(report.at("href"), std::string(kScheme) + "://localhost/page.html?foreign=" + foreign.origin());
  EXPECT_EQ(report.at("origin"), std::string(kScheme) + "://localhost");
  EXPECT_EQ(report.at("popup"), true);
  EXPECT_EQ(report.at("ownPopup"), true);
  EXPECT_EQ(report.at("secure"), true);
  EXPECT_THAT(send_after_navigation, HasSubstr("is closed"));
  // The hook sees the page as the host's code addresses it.
  EXPECT_THAT(session.loads(),
              ElementsAre("main Started builtin://localhost/start.html", "main Finished builtin://localhost/start.html",
                          "main Started " + page, "main Finished " + page));
  // Only the package page and its script are asked of the private scheme; start.html has a builtin
  // address and does not show up here.
  EXPECT_THAT(session.scheme_urls(),
              ElementsAre(std::string(kScheme) + "://localhost/page.html?foreign=" + foreign.origin(),
                          std::string(kScheme) + "://localhost/page.js"));
}

// Ends the run once the page's title carries its outcome.
struct TitleWatch {
  Shell* shell = nullptr;
  std::string title;

  // The title is null until a page sets one, and other titles may come first, so only one starting
  // with "outcome:" ends the run.
  static void changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& watch = *static_cast<TitleWatch*>(data);
    const char* now = webkit_web_view_get_title(view);
    if (!now || !g_str_has_prefix(now, "outcome:")) return;
    watch.title = now;
    watch.shell->exit(0);
  }
};

// The "ready" handler swaps the start page for foreign HTML that posts an "echo" call straight to
// the message handler. The promise's result lands in the page title, which is the only way back to
// the test because the bridge itself is refused.
TEST_F(GtkShellTest, BridgeRefusesPagesThatAreNotOurs) {
  GtkSession session({test_window("main", "start.html")});
  TitleWatch watch{&session.shell(), {}};
  session.on("hold", [](Invocation& call) { call.responder.resolve(nullptr); });
  session.on("ready", [&](Invocation& call) {
    call.responder.resolve(nullptr);
    WebKitWebView* view = gtk_web_view(*call.app, "main");
    // Connected before the load, so the title change cannot be missed.
    g_signal_connect(view, "notify::title", G_CALLBACK(TitleWatch::changed), &watch);
    // A page that is not ours posts to the handler directly: no __host there.
    webkit_web_view_load_html(view, R"(<script>
      const bridge = typeof window.__host;
      window.webkit.messageHandlers.host.postMessage(JSON.stringify({cmd: 'echo', args: {}}))
        .then(() => { document.title = `outcome: answered, ${bridge}`; },
              (error) => { document.title = `outcome: ${error.message}, ${bridge}`; });
    </script>)",
                              "about:blank");
  });

  ASSERT_EQ(session.run(), 0);
  EXPECT_EQ(watch.title, "outcome: the bridge answers only the host's own pages, undefined");
  // The refused "echo" is absent: it was stopped before it reached the command handler.
  EXPECT_THAT(session.commands_seen(), ElementsAre("hold", "ready"));
}

TEST_F(GtkShellTest, WindowActionsAndClosingTheLastWindow) {
  GtkSession session({test_window("main", "start.html")});
  std::vector<std::string> outcomes;
  session.on("hold", [](Invocation& call) { call.responder.resolve(nullptr); });
  session.on("ready", [&](Invocation& call) {
    for (auto action : {WindowAction::unminimize, WindowAction::show, WindowAction::focus}) {
      auto done = call.app->window_action("main", action);
      outcomes.push_back(done ? "ok" : done.error());
    }
    auto missing = call.app->window_action("other", WindowAction::focus);
    outcomes.push_back(missing ? "ok" : missing.error());
    // Answered before the window is destroyed, because the page that waits for the answer goes
    // with it.
    call.responder.resolve(nullptr);
    // The user closes the window.
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(gtk_web_view(*call.app, "main"))));
  });

  // No code here calls exit(): losing the last window ends the run by itself, with code 0.
  ASSERT_EQ(session.run(), 0);
  EXPECT_THAT(outcomes, ElementsAre("ok", "ok", "ok", "window \"other\" not found"));
  EXPECT_FALSE(session.shell().has_window("main"));
  EXPECT_THAT(session.run_events(), ElementsAre("Ready", "Idle", "ExitRequested(0)", "Exit(0)"));
}

TEST_F(GtkShellTest, ExitWaitsForCallsInFlight) {
  GtkSession session({test_window("main", "start.html")});
  std::atomic<bool> answered = false;
  std::thread late;
  session.on("hold", [&](Invocation& call) {
    // The run is asked to end while this call is open; its answer comes later.
    late = std::thread([&, responder = call.responder, app = call.app]() mutable {
      app->exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Set before the answer is given. Had run() returned on exit(3) alone, the flag would still
      // be false for about 200 ms and the check below would fail.
      answered = true;
      responder.resolve(nullptr);
    });
  });

  EXPECT_EQ(session.run(), 3);
  // run() came back only after the answer had been given.
  EXPECT_TRUE(answered.load());
  // Joined last, as run() may return while the thread is still leaving its function.
  late.join();
}

// A setup hook that returns an error stops the start: run() gives the start failure code, the
// reason goes to stderr, and no run event is sent, not even "Ready".
TEST_F(GtkShellTest, FailedSetupEndsTheStart) {
  GtkSession session;
  session.shell().on_setup([](Shell&) -> std::expected<void, std::string> { return std::unexpected("no cache"); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(session.run(), kStartFailedExitCode);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Failed to setup app: no cache"));
  EXPECT_TRUE(session.run_events().empty());
}

}  // namespace
}  // namespace tarvelix::shell
