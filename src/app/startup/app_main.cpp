#include "app/startup/app_main.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/launch/program_file.h"
#include "app/startup/host_state.h"
#include "app/startup/panic_hook.h"
#include "app/startup/plugins.h"
#include "app/startup/startup_hooks.h"
#include "core/debug_text.h"
#include "core/panic.h"
#include "core/runtime_config.h"
#include "core/task_runtime.h"
#include "core/thread.h"
#include "platform/platform.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/headless_shell.h"
#include "telemetry/records.h"
#include "telemetry/telemetry.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

constexpr int kFatalExitCode = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

bool headless_requested(const platform::Environment& environment) {
  return environment.get("TARVELIX_SHELL") == "headless";
}

// The headless shell when TARVELIX_SHELL=headless, else the real window,
// which needs a display.
std::expected<std::unique_ptr<shell::Shell>, std::string> make_shell(shell::AppConfig config,
                                                                     const platform::Platform& host_platform) {
  auto folders = host_platform.known_folders;
  if (headless_requested(*host_platform.environment))
    return shell::make_headless_shell(std::move(config), std::move(folders), std::cin, std::cout);
  if (auto display = shell::open_display(); !display) return std::unexpected(display.error());
  return shell::make_gtk_shell(std::move(config), std::move(folders));
}

// A start-up failure before the shell runs: the shell cannot report it, so
// it is written to standard error as well as going through the panic hook.
[[noreturn]] void fail_to_build(const std::string& reason) {
  const std::string text = "failed to build the application: " + reason;
  std::cerr << text << "\n";
  core::panic(text);
}

// The answers made are out and telemetry's shutdown has run; calls still in
// flight hold threads stuck in their waits, which no teardown could join.
[[noreturn]] void end_with_calls_in_flight(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

// The shell's application configuration, made on a thread with a large
// stack; nullopt when making it failed.
std::optional<shell::AppConfig> create_application_context() {
  std::optional<shell::AppConfig> context;
  auto thread = core::spawn_thread({.name = "", .stack_size = kContextStackBytes},
                                   [&context] { context = application_config(); });
  if (!thread) core::panic("unable to create thread with 8MiB stack");
  thread->join();
  return context;
}

// What this start hands to a running instance: its own program file in
// place of the name that started it (a link on the PATH gives a bare name),
// so that the running instance knows it for the same program.
shell::SecondStart own_start(std::vector<std::string> arguments) {
  if (auto program = running_program_file(); program && !arguments.empty()) arguments.front() = std::move(*program);
  return {std::move(arguments), working_directory()};
}

void configure_shell(shell::Shell& app, std::shared_ptr<platform::Platform> host_platform,
                     telemetry::Telemetry& telemetry, std::shared_ptr<web_runtime::WebRuntime> runtime,
                     const std::vector<std::string>& arguments) {
  manage_host_state(app, std::move(host_platform), telemetry, core::TaskRuntime::shared(), std::move(runtime));
  for (auto& plugin : early_plugins(app.config(), own_start(arguments))) app.add_plugin(std::move(plugin));
  app.on_setup([arguments](shell::Shell& shell) -> std::expected<void, std::string> {
    if (auto setup = setup_app(shell, arguments); !setup) core::panic("Failed to setup app: " + setup.error());
    return {};
  });
  app.on_page_load(log_page_load);
  for (auto& plugin : late_plugins()) app.add_plugin(std::move(plugin));
  app.on_run_event(RunEventHandler{});
}

int run_host(const std::vector<std::string>& arguments) {
  // The process's telemetry is the host's; the panic hook writes to it too.
  telemetry::Telemetry& telemetry = telemetry::process_telemetry();
  platform::set_process_variable("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FFF7F8FF");
  telemetry::mark_startup_phase(telemetry, "startup.native.entry", core::Json::object());
  core::set_panic_hook(panic_hook);

  auto config = core::load_runtime_config();
  if (!config) core::panic("failed to load runtime config: " + core::debug_quoted(config.error()));
  auto runtime = web_runtime::create_web_runtime(std::move(*config));
  telemetry::mark_startup_phase(telemetry, "startup.native.build.started", core::Json::object());

  auto context = create_application_context();
  if (!context) {
    std::cerr << "the generated application context failed during creation\n";
    return kFatalExitCode;
  }
  auto host_platform = platform::make_host_platform({.app_identifier = context->identifier});
  if (!host_platform) fail_to_build(host_platform.error());
  runtime->clock = host_platform->clock;
  auto app = make_shell(std::move(*context), *host_platform);
  if (!app) fail_to_build(app.error());
  configure_shell(**app, std::make_shared<platform::Platform>(std::move(*host_platform)), telemetry, std::move(runtime),
                  arguments);
  telemetry::mark_startup_phase(telemetry, "startup.native.build.finished", core::Json::object());
  const int code = (*app)->run();
  if ((*app)->left_calls_in_flight()) end_with_calls_in_flight(code);
  return code;
}

}  // namespace

int app_main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  int exit_code = kFatalExitCode;
  const bool panicked = core::catch_panic([&] { exit_code = run_host(arguments); }).has_value();
  // The shell and the work it owned are gone; telemetry's threads end here,
  // before static destruction takes OpenSSL and libcurl from under them.
  telemetry::process_telemetry().stop();
  return panicked ? kFatalExitCode : exit_code;
}

}  // namespace tarvelix::app
