#pragma once
// The headless backend: no rendering; the page's side is JSON lines on `in`
// and `out` (README.md, "Driving the host headless"). Calls, fetches, events,
// channels, navigation and window actions take the same paths as with the real
// window.

#include <istream>
#include <memory>
#include <ostream>

#include "platform/known_folders.h"
#include "shell/shell.h"

namespace tarvelix::shell {

// Exit code of run() when the set-up hook fails (or the input reader cannot
// start); nothing but one {"error":...} line is written then.
inline constexpr int kStartFailedExitCode = 1;

// `in` is read on a thread of its own until it ends; it must stay alive until
// then (std::cin does; other streams are waited for when the shell goes).
std::unique_ptr<Shell> make_headless_shell(AppConfig config, std::shared_ptr<platform::KnownFolders> folders,
                                           std::istream& in, std::ostream& out);

}  // namespace tarvelix::shell
