// Window start: process start to the first page-load Finished of the shell
// page in the real window, beside a minimal WebKitGTK program that shows one
// static page (the engine's own floor). Each iteration starts a fresh
// process under a private X server; memory is read in the child at Finished.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"
#include "shell/gtk/gtk_shell.h"
#include "shell_page/builtin_files.h"
#include "support/xvfb_server.h"

namespace {

using namespace tarvelix;

const char* g_self = nullptr;

// ---- child side ----------------------------------------------------------

long status_kb(const std::string& pid, std::string_view key) {
  std::ifstream in("/proc/" + pid + "/" + (key == "Pss:" ? "smaps_rollup" : "status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// The web content process the engine started for this process.
std::string web_process() {
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with("WebKitWebProces")) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string skip, ppid;
    stat >> skip >> skip >> skip >> ppid;
    if (ppid == parent) return pid;
  }
  return {};
}

// "ready HOST_RSS WEB_RSS WEB_PSS" (kB) on standard output.
void report_ready() {
  const std::string web = web_process();
  std::printf("ready %ld %ld %ld\n", status_kb("self", "VmRSS:"), web.empty() ? 0 : status_kb(web, "VmRSS:"),
              web.empty() ? 0 : status_kb(web, "Pss:"));
  std::fflush(stdout);
}

// Shared by the starts of one run, as by the restarts of an installed host.
std::filesystem::path bench_data_folder(pid_t bench) {
  return std::filesystem::temp_directory_path() / ("tarvelix-window-bench-" + std::to_string(bench));
}

int run_shell_child() {
  if (auto display = shell::open_display(); !display) return 2;
  const auto data = bench_data_folder(::getppid());
  shell::AppConfig config;
  config.product_name = "Tarvelix Technician";
  config.identifier = "tarvelix";
  shell::WindowConfig main;
  main.label = "main";
  main.url = std::string(shell_page::kStartPage);
  main.title = config.product_name;
  main.background_color = {247, 248, 255, 255};
  config.windows.push_back(main);
  auto app = shell::make_gtk_shell(config, platform::make_fixed_known_folders(data / "data", data / "tmp"));
  app->set_builtin_files(shell_page::builtin_shell_files());
  app->set_invoke_handler([](shell::Invocation) { return false; });
  app->on_page_load([](shell::Shell& shell, const std::string&, const shell::PageLoad& load) {
    if (load.phase != shell::PageLoadPhase::finished) return;
    report_ready();
    shell.exit(0);
  });
  return app->run();
}

void floor_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  report_ready();
  gtk_main_quit();
}

int run_floor_child() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 768);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(floor_loaded), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!DOCTYPE html><p>Loading</p>", "about:blank");
  gtk_main();
  return 0;
}

// ---- parent side ---------------------------------------------------------

struct Start {
  double seconds = 0;
  long host_rss_kb = 0, web_rss_kb = 0, web_pss_kb = 0;
};

std::optional<Start> start_child(const char* mode) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(g_self, g_self, "--child", mode, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  Start start;
  const bool ready =
      std::fscanf(lines, "ready %ld %ld %ld", &start.host_rss_kb, &start.web_rss_kb, &start.web_pss_kb) == 3;
  start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::fclose(lines);
  ::waitpid(pid, nullptr, 0);
  if (!ready) return std::nullopt;
  return start;
}

void window_start(benchmark::State& state, const char* mode) {
  Start last;
  for (auto _ : state) {
    auto start = start_child(mode);
    if (!start) {
      state.SkipWithError("the child did not reach its first page load");
      return;
    }
    state.SetIterationTime(start->seconds);
    last = *start;
  }
  state.counters["host_rss_MB"] = static_cast<double>(last.host_rss_kb) / 1024;
  state.counters["web_rss_MB"] = static_cast<double>(last.web_rss_kb) / 1024;
  state.counters["web_pss_MB"] = static_cast<double>(last.web_pss_kb) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    return std::strcmp(argv[2], "shell") == 0 ? run_shell_child() : run_floor_child();
  }
  auto server = tarvelix::test_support::XvfbServer::start();
  if (!server) {
    std::cerr << "window_start_bench: " << server.error() << "\n";
    return 1;
  }
  setenv("DISPLAY", server->display().c_str(), 1);
  for (const char* mode : {"floor", "shell"}) {
    benchmark::RegisterBenchmark((std::string("BM_WindowStart/") + mode).c_str(), window_start, mode)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(bench_data_folder(::getpid()), ignored);
  return 0;
}
