#pragma once
// The web engine's context of all windows: the app's own data and cache
// folders, and the schemes it answers from the program.

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "shell/gtk/glib_handles.h"
#include "shell/shell.h"

namespace tarvelix::shell::gtk {

using SchemeFetch = std::function<SchemeResponse(const SchemeRequest&)>;

struct WebFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// Each request of the listed schemes is answered, on the main thread, by `fetch`.
GObjectHandle<WebKitWebContext> make_web_context(const WebFolders& folders, std::span<const std::string> schemes,
                                                 SchemeFetch fetch);

}  // namespace tarvelix::shell::gtk
