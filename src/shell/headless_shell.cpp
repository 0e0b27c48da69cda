#include "shell/headless_shell.h"

#include <iostream>
#include <map>
#include <thread>

#include "core/panic.h"
#include "core/thread.h"
#include "shell/calls_in_flight.h"
#include "shell/headless_channels.h"
#include "shell/headless_inbox.h"
#include "shell/headless_input.h"
#include "shell/headless_output.h"
#include "shell/private_host.h"

namespace tarvelix::shell {
namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Window handles the headless desktop gives out, in the order of the configuration.
constexpr std::uint64_t kFirstWindowHandle = 0x10010;
constexpr std::uint64_t kWindowHandleStep = 0x10;

struct HeadlessWindow {
  std::uint64_t handle = 0;
  std::string title;
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders, std::istream& in, std::ostream& out)
      : Shell(std::move(config), std::move(folders)),
        in_(in),
        writer_(std::make_shared<LineWriter>(out)),
        inbox_(std::make_shared<Inbox>()),
        channels_(writer_) {}

  ~HeadlessShell() override {
    invalidate_handle();
    inbox_->close();
    // A read of std::cin may block for good (a terminal, an open pipe); the
    // process ending takes that thread. Any other stream ends, so wait.
    if (reader_.joinable() && &in_ == &std::cin) reader_.detach();
  }

  int run() override {
    auto plugins = start_plugins();
    if (!plugins) return fail_start(plugins.error());
    if (*plugins) return **plugins;
    std::uint64_t handle = kFirstWindowHandle;
    for (const auto& window : config().windows) {
      {
        std::lock_guard g(windows_mutex_);
        windows_.insert_or_assign(window.label, HeadlessWindow{handle, window.title});
      }
      handle += kWindowHandleStep;
      (void)navigate(window.label, window.url);
    }
    if (auto setup = run_setup_hook(); !setup) return fail_start("Failed to setup app: " + setup.error());
    if (auto started = start_reader(); !started) return fail_start(started.error());

    raise_run_event({RunEventKind::ready, std::nullopt});
    const int code = run_loop();
    raise_run_event({RunEventKind::exit_requested, code});
    raise_run_event({RunEventKind::exit, code});
    // Main-thread work still queued is dropped now, so that a call waiting
    // for it learns so instead of waiting for good.
    inbox_->close();
    set_left_calls_in_flight(!calls_.wait_for_none(kCallsGrace));
    return code;
  }

  void emit(std::string_view event, const Json& payload) override { writer_->write(event_line(event, payload)); }

  std::expected<void, std::string> navigate(std::string_view window, std::string_view url) override {
    if (!has_window(window)) return std::unexpected(no_window(window));
    const std::string label(window);
    const std::string target = page_url(url);
    writer_->write(navigate_line(label, target));
    // A headless page loads at once; the hook runs here, after each phase's line.
    for (PageLoadPhase phase : {PageLoadPhase::started, PageLoadPhase::finished}) {
      const PageLoad load{phase, target};
      writer_->write(page_load_line(label, load));
      raise_page_load(label, load);
    }
    return {};
  }

  std::expected<void, std::string> window_action(std::string_view window, WindowAction action) override {
    if (!has_window(window)) return std::unexpected(no_window(window));
    writer_->write(window_action_line(window, action));
    return {};
  }

  bool has_window(std::string_view window) const override {
    std::lock_guard g(windows_mutex_);
    return windows_.contains(window);
  }

  std::expected<std::uint64_t, std::string> native_window(std::string_view window) const override {
    std::lock_guard g(windows_mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return std::unexpected(no_window(window));
    return found->second.handle;
  }

  std::expected<std::string, std::string> window_title(std::string_view window) const override {
    std::lock_guard g(windows_mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return std::unexpected(no_window(window));
    return found->second.title;
  }

  void exit(int code) override { inbox_->request_exit(code); }

  void run_on_main_thread(std::function<void()> task) override { inbox_->push_task(std::move(task)); }

  std::expected<std::shared_ptr<Channel>, std::string> channel_from_argument(const Json& value) override {
    return channels_.from_argument(value);
  }

 private:
  static std::string no_window(std::string_view window) { return "window \"" + std::string(window) + "\" not found"; }

  int fail_start(const std::string& message) {
    writer_->write(error_line(std::nullopt, message));
    return kStartFailedExitCode;
  }

  std::expected<void, std::string> start_reader() {
    // Reading never waits on writing: a tied stream (std::cin is tied to
    // std::cout) flushes the output before each read, which stalls the input
    // for as long as the reader of the output is not reading.
    in_.tie(nullptr);
    auto reader = core::spawn_thread({.name = "shell-input", .stack_size = 0}, [inbox = inbox_, &in = in_] {
      std::string line;
      while (!inbox->closed() && std::getline(in, line)) inbox->push_line(std::move(line));
      inbox->push_end();
    });
    if (!reader) return std::unexpected("failed to start the input reader: " + reader.error());
    reader_ = std::move(*reader);
    return {};
  }

  // Handles input on this thread until an exit request; returns its code.
  // Idle is raised once: after the first line, or when input runs dry first.
  int run_loop() {
    bool idle_raised = false;
    auto raise_idle_once = [&] {
      if (idle_raised) return;
      idle_raised = true;
      raise_run_event({RunEventKind::idle, std::nullopt});
    };
    for (;;) {
      std::optional<Incoming> next = inbox_->try_take();
      if (!next) {
        raise_idle_once();
        next = inbox_->take();
      }
      if (const auto* exit_call = std::get_if<ExitCall>(&*next)) {
        raise_idle_once();
        return exit_call->code;
      }
      if (std::holds_alternative<EndOfInput>(*next)) {
        inbox_->request_exit(0);
      } else if (auto* task = std::get_if<MainThreadTask>(&*next)) {
        (void)core::catch_panic(task->run);
      } else {
        handle_line(std::get<std::string>(*next));
      }
      raise_idle_once();
    }
  }

  void handle_line(std::string_view text) {
    if (is_blank(text)) return;
    auto line = parse_input_line(text);
    if (!line) {
      writer_->write(error_line(line.error().id, line.error().message));
      return;
    }
    std::visit([this](auto& request) { handle(request); }, *line);
  }

  void handle(CallLine& call) {
    Responder responder([writer = writer_, id = call.id, ticket = calls_.enter()](bool ok, Json value) {
      writer->write(answer_line(id, ok, std::move(value)));
    });
    dispatch(
        Invocation{std::move(call.command), std::move(call.body), std::move(call.window), this, std::move(responder)});
  }

  void handle(FetchLine& fetch_request) {
    // The page's own address form is served as the window serves it.
    fetch_request.request.url = PrivateHosts(scheme_names()).to_view_url(fetch_request.request.url);
    writer_->write(fetch_line(fetch_request.id, fetch(fetch_request.request)));
  }

  void handle(CloseChannelLine& close) { channels_.close(close.channel); }

  void handle(ExitLine&) { inbox_->request_exit(0); }

  void handle(NotificationClickLine& click) { raise_notification_click(click.icon_id); }

  std::istream& in_;
  std::shared_ptr<LineWriter> writer_;
  std::shared_ptr<Inbox> inbox_;
  HeadlessChannels channels_;
  CallsInFlight calls_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::jthread reader_;
};

}  // namespace

std::unique_ptr<Shell> make_headless_shell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders,
                                           std::istream& in, std::ostream& out) {
  return std::make_unique<HeadlessShell>(std::move(config), std::move(folders), in, out);
}

}  // namespace tarvelix::shell
