// Process entry of the host.

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "core/runtime_config.h"
#include "platform/known_folders.h"
#include "shell/headless_shell.h"

namespace {

constexpr int kFatalStartupExitCode = 101;

bool headless_requested() {
  const char* backend = std::getenv("TARVELIX_SHELL");
  return backend == nullptr || std::string_view(backend) == "headless";
}

}  // namespace

int main() {
  using namespace tarvelix;
  auto config = core::load_runtime_config();
  if (!config) {
    std::cerr << "failed to load runtime config: " << config.error() << "\n";
    return kFatalStartupExitCode;
  }
  if (!headless_requested()) {
    std::cerr << "this build has only the headless shell (TARVELIX_SHELL=headless)\n";
    return kFatalStartupExitCode;
  }
  auto shell = shell::make_headless_shell(app::application_config(), platform::make_linux_known_folders(),
                                          std::cin, std::cout);
  shell->set_invoke_handler(app::invoke_handler);
  return shell->run();
}
