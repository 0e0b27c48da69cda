#pragma once
// A headless shell that manages a test platform, for calling the commands
// that take the platform as managed state.

#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/testing/test_platform.h"
#include "shell/headless_shell.h"
#include "support/temp_folder.h"

namespace tarvelix::test_support {

class PlatformHost {
 public:
  PlatformHost() {
    auto made = platform::make_test_platform(folder_.path());
    if (!made) throw std::runtime_error(made.error());
    platform_ = std::make_shared<platform::Platform>(std::move(*made));
    shell_ = shell::make_headless_shell(shell::AppConfig{}, platform_->known_folders, in_, out_);
    shell_->manage(platform_);
  }

  platform::Platform& platform() { return *platform_; }
  shell::Shell* app() { return shell_.get(); }

 private:
  TempFolder folder_;
  std::istringstream in_;
  std::ostringstream out_;
  std::shared_ptr<platform::Platform> platform_;
  std::unique_ptr<shell::Shell> shell_;
};

}  // namespace tarvelix::test_support
