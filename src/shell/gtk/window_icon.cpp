/*
 * Turns the application's default GTK window icon into a JSON object with its size and its pixels
 * as base64 RGBA.
 */
#include "shell/gtk/window_icon.h"

#include "core/base64.h"
#include "shell/gtk/glib_handles.h"

namespace tarvelix::shell::gtk {
namespace {

// The largest-first order of the list is not promised; the first will do.
GObjectHandle<GdkPixbuf> default_icon() {
  GList* defaults = gtk_window_get_default_icon_list();
  GObjectHandle<GdkPixbuf> first;
  if (defaults) first = add_ref(GDK_PIXBUF(defaults->data));
  // Frees the list's nodes but not the pixbufs, which is why the chosen one gets its own reference
  // first. A null list is fine here.
  g_list_free(defaults);
  return first;
}

}  // namespace

std::expected<Json, std::string> default_window_icon() {
  GObjectHandle<GdkPixbuf> icon = default_icon();
  if (!icon) return std::unexpected(std::string("not available: the application has no window icon"));
  // FALSE means no colour is made transparent. The result has an alpha channel, so each pixel
  // below takes four bytes.
  GObjectHandle<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(icon.get(), FALSE, 0, 0, 0));
  if (!rgba) return std::unexpected(std::string("the window icon cannot be read"));
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // Rows may be padded; the page wants them packed.
  Bytes packed;
  packed.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    const guint8* start = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    // Takes width * 4 bytes however long the stride is: a 16 by 16 icon gives 16 runs of 64 bytes,
    // 1024 in all.
    packed.insert(packed.end(), start, start + static_cast<std::ptrdiff_t>(width) * 4);
  }
  Json image = Json::object();
  image["width"] = width;
  image["height"] = height;
  image["rgba"] = core::base64_encode(packed);
  return image;
}

}  // namespace tarvelix::shell::gtk
