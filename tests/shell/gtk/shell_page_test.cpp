// The program's own shell page in the real window: it finds window.__host,
// runs its bootstrap calls and follows the state the host sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/gtk/gtk_session.h"
#include "shell/gtk/web_view_access.h"
#include "shell_page/builtin_files.h"

namespace tarvelix::shell {
namespace {

using namespace test_support;

using ::testing::Contains;

class ShellPageTest : public WindowTest {};

// Builds the state object the page expects. progress is a Json so that it can be a number or null.
Json state(std::string kind, Json progress) {
  return Json{{"kind", std::move(kind)},
              {"brandName", "Tarvelix Technician"},
              {"version", "1.2.0"},
              {"progress", std::move(progress)}};
}

// Reads the page's message text once the page has drawn a frame after what
// was sent before, pictures the page, then ends the run.
void read_message_and_exit(Shell& shell, std::string* message) {
  // The completion callback is a plain C function pointer and cannot capture, so both pointers
  // travel through its data argument.
  struct Read {
    Shell* shell;
    std::string* message;
  };
  // Runs as the body of an async function, which is why it may use await and return. A page
  // without the message element gives an empty string instead of an exception.
  constexpr std::string_view kAfterNextFrame =
      "await new Promise((drawn) => requestAnimationFrame(drawn));"
      "return document.querySelector('.message')?.textContent ?? '';";
  webkit_web_view_call_async_javascript_function(
      gtk_web_view(shell, "main"), kAfterNextFrame.data(), static_cast<gssize>(kAfterNextFrame.size()), nullptr,
      nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the Read allocated at the call below, so it is freed on every
        // path.
        std::unique_ptr<Read> read(static_cast<Read*>(data));
        // A failed script gives null here. The message then stays empty, but the snapshot and the
        // exit still follow, so the run ends and the test fails on its comparison.
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          char* text = jsc_value_to_string(value);
          *read->message = text;
          g_free(text);
          g_object_unref(value);
        }
        // The shell pointer is copied into the callback because read is freed when this function
        // returns, which may be before the snapshot is done.
        snapshot_to_png(*read->shell, "main", artifacts_dir() / "shell_page.png",
                        [shell = read->shell](bool) { shell->exit(0); });
      },
      new Read{&shell, message});
}

// The page makes its bootstrap calls by itself once loaded. "start_bootstrap" is answered with two
// state events in a row, after which the message on the page is read and the run ended.
TEST_F(ShellPageTest, ShellPageRunsItsBootstrapThroughTheBridge) {
  GtkSession session;
  session.shell().set_builtin_files(shell_page::builtin_shell_files());
  std::string message;
  session.on("telemetry_page_ready", [](Invocation& call) { call.responder.resolve(nullptr); });
  session.on("telemetry_append", [](Invocation& call) { call.responder.resolve(nullptr); });
  session.on("stage_legacy_storage", [](Invocation& call) { call.responder.resolve(Json{{"clearSource", false}}); });
  session.on("get_bootstrap_state", [](Invocation& call) { call.responder.resolve(state("checking", nullptr)); });
  session.on("start_bootstrap", [&](Invocation& call) {
    call.responder.resolve(nullptr);
    // Sent first and overtaken by the error state right after it, so the page must end up showing
    // the later one.
    call.app->emit("bootstrap-state", state("downloading", 40));
    call.app->emit(
        "bootstrap-state",
        Json{{"kind", "error"}, {"brandName", "Tarvelix Technician"}, {"version", nullptr}, {"progress", nullptr}});
    read_message_and_exit(*call.app, &message);
  });

  ASSERT_EQ(session.run(), 0);
  const auto seen = session.commands_seen();
  // Only the presence of these calls is checked; their order, and any further calls, are left
  // open.
  EXPECT_THAT(seen, Contains("telemetry_page_ready"));
  EXPECT_THAT(seen, Contains("stage_legacy_storage"));
  EXPECT_THAT(seen, Contains("get_bootstrap_state"));
  EXPECT_THAT(seen, Contains("start_bootstrap"));
  // The event carries no text, only the kind "error", so this wording is the page's own.
  EXPECT_EQ(message, "Loading failed. Check your network and try again.");
  EXPECT_TRUE(std::filesystem::exists(artifacts_dir() / "shell_page.png"));
}

}  // namespace
}  // namespace tarvelix::shell
