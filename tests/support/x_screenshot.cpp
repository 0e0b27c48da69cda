#include "support/x_screenshot.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>

namespace tarvelix::test_support {

std::expected<void, std::string> capture_display(const std::string& display, const std::filesystem::path& png) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return std::unexpected("cannot open display " + display);
  const int screen = DefaultScreen(connection);
  cairo_surface_t* root =
      cairo_xlib_surface_create(connection, RootWindow(connection, screen), DefaultVisual(connection, screen),
                                DisplayWidth(connection, screen), DisplayHeight(connection, screen));
  std::filesystem::create_directories(png.parent_path());
  const cairo_status_t written = cairo_surface_write_to_png(root, png.c_str());
  cairo_surface_destroy(root);
  XCloseDisplay(connection);
  if (written != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(written)));
  return {};
}

}  // namespace tarvelix::test_support
