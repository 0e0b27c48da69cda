#pragma once
// Owning handles for the GLib, GObject and WebKit references the backend keeps.

#include <memory>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace tarvelix::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectHandle = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference on `object`.
template <class T>
GObjectHandle<T> add_ref(T* object) {
  return GObjectHandle<T>(static_cast<T*>(g_object_ref(object)));
}

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyHandle = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

}  // namespace tarvelix::shell::gtk
