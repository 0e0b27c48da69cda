#pragma once
// A gtk shell run under the tests' private X server against the test pages
// (pages/builtin as the built-in files, pages/package on the private scheme),
// with its page loads, run events and scheme requests recorded.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "support/temp_folder.h"

namespace tarvelix::test_support {

inline constexpr std::string_view kScheme = "app0123456789abcdef";
inline constexpr std::string_view kPackageUrl = "http://app0123456789abcdef.localhost/";

// Skips (or, with CI=true, fails) the test when no private X server runs.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

shell::WindowConfig test_window(std::string label, std::string url);

using Command = std::function<void(shell::Invocation&)>;

class GtkSession {
 public:
  explicit GtkSession(std::vector<shell::WindowConfig> windows = {test_window("main", "index.html")});
  ~GtkSession();

  shell::Shell& shell() { return *shell_; }
  // A command of the test's dispatcher; unknown names are declined.
  void on(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }
  // Runs until the test's commands or watches end the run, however long the
  // machine takes; only the suite's time limit ends a run that never ends.
  int run() { return shell_->run(); }

  std::vector<std::string> loads() const;          // "main Started URL"
  std::vector<std::string> run_events() const;     // "Ready", "ExitRequested(7)", ...
  std::vector<std::string> scheme_urls() const;    // URLs the private scheme was asked for
  std::vector<std::string> commands_seen() const;  // names the dispatcher was handed

 private:
  test_support::TempFolder data_;
  std::unique_ptr<shell::Shell> shell_;
  std::map<std::string, Command> commands_;
  mutable std::mutex mutex_;
  std::vector<std::string> loads_;
  std::vector<std::string> run_events_;
  std::vector<std::string> scheme_urls_;
  std::vector<std::string> commands_seen_;
};

// Writes a PNG of the window's visible page, then calls `done` with whether
// it could; a pixel of it can then be read with png_pixel.
void snapshot_to_png(shell::Shell& shell, std::string_view window, std::filesystem::path path,
                     std::function<void(bool)> done);
// Red, green, blue and alpha of one pixel of a PNG file.
std::array<int, 4> png_pixel(const std::filesystem::path& path, int x, int y);

std::filesystem::path artifacts_dir();

}  // namespace tarvelix::test_support
