/*
 * Runs a whole shell in memory, with a string or stream as its input and a string buffer as its
 * output. A test builds a Session, registers its commands, calls run(), and then reads the output
 * as lines, as parsed messages or as the answers to one call. The commands have to be set before
 * run(), since the input is handled there. Every reader parses the collected output afresh, so it
 * reflects what has been written so far.
 */
#pragma once
// A headless shell run against input lines given by the test, with its
// output read back as JSON lines and its run events recorded.

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"
#include "shell/headless_shell.h"
#include "support/pipe_input.h"

namespace tarvelix::test_support {

inline shell::WindowConfig window(std::string label, std::string url) {
  shell::WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.title = "Tarvelix Technician";
  return config;
}

inline shell::AppConfig one_window_config() {
  shell::AppConfig config;
  config.product_name = "Tarvelix Technician";
  config.version = "2.0.1";
  config.identifier = "tarvelix";
  config.windows = {window("main", "index.html")};
  return config;
}

inline std::string run_event_name(const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ready: return "Ready";
    case shell::RunEventKind::idle: return "Idle";
    case shell::RunEventKind::exit_requested:
      // An event without an exit code shows as -1.
      return "ExitRequested(" + std::to_string(event.exit_code.value_or(-1)) + ")";
    case shell::RunEventKind::exit: return "Exit(" + std::to_string(event.exit_code.value_or(-1)) + ")";
  }
  // Reached only for a value outside the enum, as the switch covers the kinds by returning.
  return "?";
}

// The shell works on the session's streams by reference and its event callback holds this, so a
// Session must stay where it was made.
class Session {
 public:
  explicit Session(const std::string& input, shell::AppConfig config = one_window_config(),
                   std::shared_ptr<platform::KnownFolders> folders = fixed_folders())
      : in_(input) {
    make(in_, std::move(config), std::move(folders));
  }
  // The caller's stream must live until run() is over, as it is not copied. This form suits input
  // that arrives while the shell runs.
  Session(std::istream& in, shell::AppConfig config = one_window_config(),
          std::shared_ptr<platform::KnownFolders> folders = fixed_folders()) {
    make(in, std::move(config), std::move(folders));
  }

  shell::Shell& shell() { return *shell_; }
  // A fake dispatcher: the named entries take their calls, other names are
  // declined.
  using Command = std::function<void(shell::Invocation&)>;
  void commands(std::map<std::string, Command> table) {
    // The return value says whether the call was taken. After false the command has not been
    // touched and no answer was given here.
    shell_->set_invoke_handler([table = std::move(table)](shell::Invocation invocation) {
      auto entry = table.find(invocation.command);
      if (entry == table.end()) return false;
      entry->second(invocation);
      return true;
    });
  }
  int run() { return shell_->run(); }
  const std::vector<std::string>& run_events() const { return run_events_; }
  std::string output() const { return out_.str(); }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream text(out_.str());
    // A newline at the very end adds no empty last line.
    for (std::string line; std::getline(text, line);) result.push_back(line);
    return result;
  }
  // Throws if a line is not JSON, so stray output fails the test that reads it.
  std::vector<core::Json> messages() const {
    std::vector<core::Json> result;
    for (const auto& line : lines()) result.push_back(core::Json::parse(line));
    return result;
  }
  // The lines that answer call or fetch `id`.
  std::vector<core::Json> answers(int id) const {
    // A list and not a single value, so that a test can notice a missing or repeated answer.
    std::vector<core::Json> result;
    for (auto& message : messages()) {
      // Channel messages carry no id, and looking one up with [] would add a null entry to them,
      // so its presence is checked first.
      if (message.contains("id") && message["id"] == id) result.push_back(message);
    }
    return result;
  }

 private:
  static std::shared_ptr<platform::KnownFolders> fixed_folders() {
    return platform::make_fixed_known_folders("/home/tech/.local/share", "/tmp/run");
  }
  void make(std::istream& in, shell::AppConfig config, std::shared_ptr<platform::KnownFolders> folders) {
    shell_ = shell::make_headless_shell(std::move(config), std::move(folders), in, out_);
    shell_->on_run_event(
        [this](shell::Shell&, const shell::RunEvent& event) { run_events_.push_back(run_event_name(event)); });
  }

  std::istringstream in_;
  std::ostringstream out_;
  std::vector<std::string> run_events_;
  // Declared last and so destroyed first, while the streams and the event list it uses still
  // exist.
  std::unique_ptr<shell::Shell> shell_;
};

}  // namespace tarvelix::test_support
