#pragma once
// The application's window icon as the page's windowIcon() receives it.

#include <expected>
#include <string>

#include <gtk/gtk.h>

#include "shell/shell.h"

namespace tarvelix::shell::gtk {

// {"width":W,"height":H,"rgba":base64 of W*H*4 bytes}: the application's
// default window icon; an error text when there is none.
std::expected<Json, std::string> default_window_icon();

}  // namespace tarvelix::shell::gtk
