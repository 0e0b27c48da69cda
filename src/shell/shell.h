#pragma once
// The window shell as the application configures and uses it: managed state
// looked up by type, a private URL scheme, an ordered plugin list, set-up and
// page-load hooks, the command dispatcher hook, windows, events, channels,
// run events, the path resolver and exit. Backends: headless (JSON lines on
// stdin/stdout) and the real window.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "platform/known_folders.h"
#include "shell/shell_handle.h"

namespace tarvelix::shell {

using core::Json;
using Bytes = std::vector<std::uint8_t>;

class Shell;
class Responder;

// ---- application configuration ---------------------------------------------

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // start page
  std::string title;
  int width = 1366;
  int height = 768;
  bool transparent = false;
  std::optional<std::array<std::uint8_t, 4>> background_color;  // red, green, blue, alpha
  std::optional<std::string> additional_browser_args;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // folder name under LocalAppData
  std::vector<WindowConfig> windows;
  std::vector<std::string> updater_endpoints;
};

// What a plugin's start asks of the process: go on, or end at once with a
// code (a second instance that handed its start to the first).
using PluginStart = std::function<std::expected<std::optional<int>, std::string>(Shell&)>;
// A page call "plugin:<name>|<command>" with its arguments.
using PluginCommand = std::function<void(Shell&, std::string_view command, const Json& args, Responder&)>;

struct Plugin {
  std::string name;
  Json options;           // null when the plugin takes none
  PluginStart start;      // run before the windows open; may be empty
  PluginCommand command;  // empty: its calls are not available here
};

// ---- commands ----------------------------------------------------------------

// Answers one call exactly once; later answers are ignored.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(Json value);
  void reject(Json error);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A raw-bytes body, sent in place of a JSON argument object.
struct RawBody {
  Bytes bytes;
};

struct Invocation {
  std::string command;
  std::variant<Json, RawBody> body;
  std::string window;    // calling window's label
  Shell* app = nullptr;  // the application handle
  Responder responder;
  // When the host took the call, on the host's own steady clock (set by its
  // command hook): the time limits of a call count from here.
  std::chrono::steady_clock::time_point called_at{};
};

// Returns false when the name is unknown; the shell then answers
// "Command NAME not found" itself.
using InvokeHandler = std::function<bool(Invocation)>;

// A page-made callback the host can send on. send() fails once the page
// closed the channel.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::expected<void, std::string> send(const Json& message) = 0;
  virtual std::uint64_t id() const = 0;
};

// ---- private scheme and built-in files --------------------------------------

struct SchemeRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  Bytes body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// Built-in shell files are served on this origin.
inline constexpr std::string_view kBuiltinOrigin = "builtin://localhost";

// A window's configured page as the URL it loads: a URL with a scheme stays as
// it is; anything else is a file of the built-in shell page ("index.html" ->
// "builtin://localhost/index.html").
std::string page_url(std::string_view configured);

// ---- hooks and run events ---------------------------------------------------

enum class PageLoadPhase { started, finished };
struct PageLoad {
  PageLoadPhase phase;
  std::string url;
};

enum class RunEventKind { ready, idle, exit_requested, exit };
struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // for ExitRequested / Exit
};

enum class WindowAction { show, unminimize, focus };

using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;
using PageLoadHook = std::function<void(Shell&, const std::string& window, const PageLoad&)>;
using RunEventHandler = std::function<void(Shell&, const RunEvent&)>;
// The user clicked the balloon of the notification icon with this id (the
// headless shell's input says so; a desktop tells the icon's window itself).
// Runs on the main thread.
using NotificationClickHandler = std::function<void(Shell&, std::uint32_t icon_id)>;

// AppLocalData: <local app data>/<identifier>; Temp; Runtime: the user's
// runtime folder itself (the host's, so make a subfolder in it).
enum class BaseDirectory { app_local_data, temp, runtime };

// ---- the shell ----------------------------------------------------------------

// How long the end of a run waits for the calls in flight to answer: the
// exit's own work (the telemetry shutdown's 2 s) and this stay within 3 s.
inline constexpr std::chrono::milliseconds kCallsGrace{500};

class Shell {
 public:
  Shell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders)
      : config_(std::move(config)), folders_(std::move(folders)), handle_(std::make_shared<ShellHandle>(*this)) {}
  // Backends invalidate the handle first thing in their destructors.
  virtual ~Shell() { handle_->invalidate(); }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppConfig& config() const { return config_; }
  // For work that may outlive this shell.
  std::shared_ptr<ShellHandle> handle() const { return handle_; }

  // Managed state: one object per type; a second registration is discarded
  // (returns false).
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard g(state_mutex_);
    return managed_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard g(state_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  void register_uri_scheme(std::string scheme, SchemeHandler handler);
  void add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  void on_setup(SetupHook hook) { setup_hook_ = std::move(hook); }
  void on_page_load(PageLoadHook hook) { page_load_hook_ = std::move(hook); }
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void on_run_event(RunEventHandler handler) { run_event_handler_ = std::move(handler); }
  void on_notification_click(NotificationClickHandler handler) { notification_click_handler_ = std::move(handler); }
  // Built-in shell files by path ("index.html", "assets/x.js").
  using BuiltinFiles = std::function<std::optional<SchemeResponse>(std::string_view path)>;
  void set_builtin_files(BuiltinFiles files) { builtin_files_ = std::move(files); }

  // Creates the configured windows, runs the set-up hook, then the event loop
  // until exit, then lets the calls in flight answer for at most
  // kCallsGrace. Returns the exit code.
  virtual int run() = 0;
  // After run(): whether calls were still in flight when it stopped waiting
  // for them. Their threads may still use the host, so the process must end
  // without tearing it down.
  bool left_calls_in_flight() const { return left_calls_in_flight_; }

  // Sends an event to every window.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual std::expected<void, std::string> navigate(std::string_view window, std::string_view url) = 0;
  virtual std::expected<void, std::string> window_action(std::string_view window, WindowAction action) = 0;
  virtual bool has_window(std::string_view window) const = 0;
  // The desktop's handle of the window: not 0, the same while it lives.
  virtual std::expected<std::uint64_t, std::string> native_window(std::string_view window) const = 0;
  virtual std::expected<std::string, std::string> window_title(std::string_view window) const = 0;
  // The version of the web view engine; nullopt when there is none to read.
  virtual std::optional<std::string> webview_version() const { return std::nullopt; }
  // Asks the event loop to end with `code` (the loop raises ExitRequested).
  virtual void exit(int code) = 0;
  // Runs `task` on the event loop's thread, after what is already queued.
  virtual void run_on_main_thread(std::function<void()> task) = 0;

  std::expected<std::filesystem::path, std::string> resolve_path(BaseDirectory base) const;

  // Turns a channel argument ({"__channel__":K}) into the channel it names.
  virtual std::expected<std::shared_ptr<Channel>, std::string> channel_from_argument(const Json& value) = 0;

 protected:
  // Hands one call to its plugin ("plugin:<name>|<command>") or to the
  // dispatcher hook, answering "Command NAME not found" when none takes it.
  void dispatch(Invocation invocation);
  // Runs the plugins' start actions in order; an exit code when one asks the
  // process to end.
  std::expected<std::optional<int>, std::string> start_plugins();
  // Serves a URL of a registered scheme or of the built-in files; 404 otherwise.
  SchemeResponse fetch(const SchemeRequest& request) const;
  // Names of the registered private schemes.
  std::vector<std::string> scheme_names() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : schemes_) names.push_back(name);
    return names;
  }
  std::expected<void, std::string> run_setup_hook() {
    return setup_hook_ ? setup_hook_(*this) : std::expected<void, std::string>{};
  }
  void raise_page_load(const std::string& window, const PageLoad& load) {
    if (page_load_hook_) page_load_hook_(*this, window, load);
  }
  void raise_run_event(const RunEvent& event) {
    if (run_event_handler_) run_event_handler_(*this, event);
  }
  void invalidate_handle() { handle_->invalidate(); }
  void set_left_calls_in_flight(bool left) { left_calls_in_flight_ = left; }
  void raise_notification_click(std::uint32_t icon_id) {
    if (notification_click_handler_) notification_click_handler_(*this, icon_id);
  }

 private:
  void dispatch_plugin(Invocation& invocation);

  AppConfig config_;
  std::shared_ptr<platform::KnownFolders> folders_;
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::map<std::string, SchemeHandler, std::less<>> schemes_;
  std::vector<Plugin> plugins_;
  SetupHook setup_hook_;
  PageLoadHook page_load_hook_;
  InvokeHandler invoke_handler_;
  RunEventHandler run_event_handler_;
  NotificationClickHandler notification_click_handler_;
  BuiltinFiles builtin_files_;
  std::shared_ptr<ShellHandle> handle_;
  bool left_calls_in_flight_ = false;
};

}  // namespace tarvelix::shell
