#include "shell/gtk/gtk_shell.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

#include <gtk/gtk.h>

#include "core/panic.h"
#include "platform/environment.h"
#include "shell/calls_in_flight.h"
#include "shell/gtk/bridge_message.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_channels.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/web_view_access.h"
#include "shell/gtk/web_window.h"
#include "shell/gtk/window_icon.h"
#include "shell/headless_shell.h"
#include "shell/private_host.h"

namespace tarvelix::shell {
namespace {

using gtk::PageKey;
using gtk::PageReply;
using gtk::WebWindow;

// A panic on the main thread ends the process's run with this code.
constexpr int kPanicExitCode = 101;

class GtkShell final : public Shell, private gtk::WindowEvents {
 public:
  GtkShell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders)
      : Shell(std::move(config), std::move(folders)),
        // Channels may outlive the shell and send from any thread: the
        // message goes to the main thread, which finds the shell gone or not.
        channels_([this, alive = std::weak_ptr<void>(alive_)](const PageKey& page, std::uint64_t channel,
                                                              const Json& message) {
          gtk::on_main_thread([this, alive, page, channel, message] {
            if (!alive.expired()) deliver_channel(page, channel, message);
          });
        }) {}

  ~GtkShell() override {
    invalidate_handle();
    windows_.clear();
    if (loop_) g_main_loop_unref(loop_);
  }

  int run() override {
    auto plugins = start_plugins();
    if (!plugins) return fail_start(plugins.error());
    if (*plugins) return **plugins;
    auto folders = web_folders();
    if (!folders) return fail_start("the web view's folders: " + folders.error());
    // Caches of the engine's helpers (media, shaders) would land under HOME.
    platform::set_process_variable("XDG_CACHE_HOME", folders->cache.string());

    hosts_.emplace(scheme_names());
    context_ = gtk::make_web_context(*folders, hosts_->view_schemes(), [this](const SchemeRequest& request) {
      SchemeResponse response{.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = {}};
      guarded([&] { response = fetch(request); });
      return response;
    });
    for (const auto& window : config().windows) open_window(window);

    // Called here rather than from the loop, a panic in these unwinds out of
    // run() as it does with the headless shell.
    if (auto setup = run_setup_hook(); !setup) return fail_start("Failed to setup app: " + setup.error());

    loop_ = g_main_loop_new(nullptr, FALSE);
    raise_run_event({RunEventKind::ready, std::nullopt});
    idle_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
          auto& self = *static_cast<GtkShell*>(data);
          self.idle_source_ = 0;
          self.guarded([&] { self.raise_run_event({RunEventKind::idle, std::nullopt}); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // An exit asked for before the loop ran is waiting in the loop's queue.
    g_main_loop_run(loop_);
    if (idle_source_) g_source_remove(idle_source_);  // the loop ended before it went idle
    // A window the user closed leaves the screen now, not when the exit's
    // own work (seconds at most) is done.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);

    const int code = exit_code();
    raise_run_event({RunEventKind::exit_requested, code});
    raise_run_event({RunEventKind::exit, code});
    let_calls_finish();
    close_windows();
    return code;
  }

  void emit(std::string_view event, const Json& payload) override {
    post([event = std::string(event), payload](GtkShell& shell) {
      for (auto& [label, window] : shell.windows_) window->deliver("event", event, payload);
    });
  }

  std::expected<void, std::string> navigate(std::string_view window, std::string_view url) override {
    if (!has_window(window)) return std::unexpected(no_window(window));
    std::string target = hosts_->to_view_url(page_url(url));
    if (!hosts_->is_own(target)) {
      return std::unexpected("navigation to " + std::string(url) +
                             " is refused: only the program's own pages are shown");
    }
    post([label = std::string(window), target = std::move(target)](GtkShell& shell) {
      if (auto found = shell.windows_.find(label); found != shell.windows_.end()) found->second->load(target);
    });
    return {};
  }

  std::expected<void, std::string> window_action(std::string_view window, WindowAction action) override {
    if (!has_window(window)) return std::unexpected(no_window(window));
    post([label = std::string(window), action](GtkShell& shell) {
      if (auto found = shell.windows_.find(label); found != shell.windows_.end()) found->second->act(action);
    });
    return {};
  }

  bool has_window(std::string_view window) const override {
    std::lock_guard g(labels_mutex_);
    return labels_.contains(window);
  }

  std::expected<std::uint64_t, std::string> native_window(std::string_view window) const override {
    std::lock_guard g(labels_mutex_);
    auto found = labels_.find(window);
    if (found == labels_.end()) return std::unexpected(no_window(window));
    return found->second.handle;
  }

  std::expected<std::string, std::string> window_title(std::string_view window) const override {
    std::lock_guard g(labels_mutex_);
    auto found = labels_.find(window);
    if (found == labels_.end()) return std::unexpected(no_window(window));
    return found->second.title;
  }

  std::optional<std::string> webview_version() const override {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  void exit(int code) override {
    {
      std::lock_guard g(exit_mutex_);
      if (!exit_code_) exit_code_ = code;  // the first request decides
    }
    gtk::queue_on_main_thread([alive = std::weak_ptr<void>(alive_), this] {
      if (!alive.expired() && loop_) g_main_loop_quit(loop_);
    });
  }

  void run_on_main_thread(std::function<void()> task) override {
    gtk::queue_on_main_thread([alive = std::weak_ptr<void>(alive_), task = std::move(task)] {
      if (!alive.expired()) (void)core::catch_panic(task);
    });
  }

  std::expected<std::shared_ptr<Channel>, std::string> channel_from_argument(const Json& value) override {
    return channels_.from_argument(value);
  }

  WebKitWebView* view_of(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second->view();
  }

 private:
  static std::string no_window(std::string_view window) { return "window \"" + std::string(window) + "\" not found"; }

  static int fail_start(const std::string& message) {
    std::cerr << message << "\n";
    return kStartFailedExitCode;
  }

  std::expected<gtk::WebFolders, std::string> web_folders() const {
    auto root = resolve_path(BaseDirectory::app_local_data);
    if (!root) return std::unexpected(root.error());
    gtk::WebFolders folders{*root / "webview" / "data", *root / "webview" / "cache"};
    std::error_code error;
    for (const auto& folder : {folders.data, folders.cache}) {
      std::filesystem::create_directories(folder, error);
      if (error) return std::unexpected(folder.string() + ": " + error.message());
    }
    return folders;
  }

  // Runs host code called back by the main loop, where nothing may unwind
  // through the toolkit: a panic there ends the run instead.
  void guarded(const std::function<void()>& body) {
    if (core::catch_panic(body)) exit(kPanicExitCode);
  }

  // Runs `work` on the main thread while this shell lives.
  void post(std::function<void(GtkShell&)> work) {
    gtk::on_main_thread([alive = std::weak_ptr<void>(alive_), this, work = std::move(work)] {
      if (!alive.expired()) work(*this);
    });
  }

  // Answers reach the page through the main loop: it goes on turning until
  // every call in flight is answered or dropped by its command, or the
  // grace is over, and once more to hand the last answers over, before the
  // windows close.
  void let_calls_finish() {
    constexpr int kTurnsPerRound = 64;  // the engine may keep sources busy
    auto turn = [] {
      for (int i = 0; i < kTurnsPerRound && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
    };
    // Rounds of at least one wait each: the grace is over after as many
    // as it holds.
    constexpr std::chrono::milliseconds kRoundWait{10};
    bool none = false;
    for (auto waited = std::chrono::milliseconds(0); !none && waited < kCallsGrace; waited += kRoundWait) {
      turn();
      none = calls_.wait_for_none(kRoundWait);
    }
    set_left_calls_in_flight(!none);
    turn();
  }

  int exit_code() {
    std::lock_guard g(exit_mutex_);
    return exit_code_.value_or(0);
  }

  void open_window(const WindowConfig& config) {
    gtk::WindowEvents& events = *this;
    auto window = std::make_unique<WebWindow>(context_.get(), config, *hosts_, events);
    window->load(hosts_->to_view_url(page_url(config.url)));
    {
      std::lock_guard g(labels_mutex_);
      // The GTK window is the native window; its address names it.
      labels_.insert_or_assign(config.label,
                               WindowFacts{reinterpret_cast<std::uintptr_t>(window->window()), config.title});
    }
    windows_.insert_or_assign(config.label, std::move(window));
  }

  void close_windows() {
    {
      std::lock_guard g(labels_mutex_);
      labels_.clear();
    }
    windows_.clear();
  }

  void deliver_channel(const PageKey& page, std::uint64_t channel, const Json& message) {
    auto found = windows_.find(page.window);
    // A message for a page that is gone is dropped with it.
    if (found != windows_.end() && found->second->page() == page) {
      found->second->deliver("channel", std::to_string(channel), message);
    }
  }

  // ---- what the windows report (main thread) ----

  void page_load(WebWindow& window, const PageLoad& load) override {
    const PageLoad reported{load.phase, hosts_->from_view_url(load.url)};
    guarded([&] { raise_page_load(window.label(), reported); });
  }

  void page_left(WebWindow&, const PageKey& left) override { channels_.close_page(left); }

  void closed(WebWindow& window) override {
    const std::string label = window.label();
    {
      std::lock_guard g(labels_mutex_);
      labels_.erase(label);
    }
    channels_.close_page(window.page());
    windows_.erase(label);
    // The user closing the last window ends the run like an exit without code.
    if (windows_.empty()) exit(0);
  }

  void message(WebWindow& window, const std::string& text, std::shared_ptr<PageReply> reply) override {
    auto parsed = gtk::parse_bridge_message(text);
    if (!parsed) return reply->refuse(parsed.error());
    std::visit([&](auto& request) { handle(window, request, reply); }, *parsed);
  }

  void handle(WebWindow& window, gtk::BridgeCall& call, const std::shared_ptr<PageReply>& reply) {
    if (auto* args = std::get_if<Json>(&call.body)) channels_.adopt_arguments(window.page(), *args);
    Responder responder([reply, ticket = calls_.enter()](bool ok, Json value) {
      reply->send(gtk::answer_envelope(ok, std::move(value)));
    });
    guarded([&] {
      dispatch(Invocation{std::move(call.command), std::move(call.body), window.label(), this, std::move(responder)});
    });
  }

  void handle(WebWindow& window, gtk::BridgeCloseChannel& close, const std::shared_ptr<PageReply>& reply) {
    channels_.close(window.page(), close.channel);
    reply->send(gtk::answer_envelope(true, nullptr));
  }

  void handle(WebWindow&, gtk::BridgeWindowIcon&, const std::shared_ptr<PageReply>& reply) {
    auto icon = gtk::default_window_icon();
    reply->send(icon ? gtk::answer_envelope(true, std::move(*icon)) : gtk::answer_envelope(false, icon.error()));
  }

  // Queued work checks this before touching the shell: both run on the main thread.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  std::optional<PrivateHosts> hosts_;  // set in run(), before any window exists
  gtk::GObjectHandle<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;  // main thread
  struct WindowFacts {
    std::uint64_t handle = 0;
    std::string title;
  };
  mutable std::mutex labels_mutex_;
  std::map<std::string, WindowFacts, std::less<>> labels_;  // what any thread may ask of the windows
  gtk::PageChannels channels_;
  CallsInFlight calls_;
  GMainLoop* loop_ = nullptr;
  guint idle_source_ = 0;
  std::mutex exit_mutex_;
  std::optional<int> exit_code_;
};

}  // namespace

std::expected<void, std::string> open_display() {
  if (gtk_init_check(nullptr, nullptr)) return {};
  return std::unexpected(std::string(
      "cannot open a display for the window: set DISPLAY (or start an X server), or set TARVELIX_SHELL=headless"));
}

std::unique_ptr<Shell> make_gtk_shell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders) {
  return std::make_unique<GtkShell>(std::move(config), std::move(folders));
}

WebKitWebView* gtk_web_view(Shell& shell, std::string_view window) {
  auto* gtk_shell = dynamic_cast<GtkShell*>(&shell);
  return gtk_shell ? gtk_shell->view_of(window) : nullptr;
}

}  // namespace tarvelix::shell
