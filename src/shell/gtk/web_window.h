#pragma once
// One window of the shell: a GTK window holding a web view, with the bridge
// put into our own pages, navigation kept on our own schemes, and the
// view's signals handed to the shell. Lives and is used on the main thread.

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/glib_handles.h"
#include "shell/gtk/page_channels.h"
#include "shell/gtk/page_load_tracker.h"
#include "shell/gtk/page_reply.h"
#include "shell/private_host.h"
#include "shell/shell.h"

namespace tarvelix::shell::gtk {

class WebWindow;

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // A phase of a page load, with the address as the view has it.
  virtual void page_load(WebWindow& window, const PageLoad& load) = 0;
  // A bridge message from the window's current page, which is one of ours.
  virtual void message(WebWindow& window, const std::string& text, std::shared_ptr<PageReply> reply) = 0;
  // The window now shows a new document; `left` is the page it left.
  virtual void page_left(WebWindow& window, const PageKey& left) = 0;
  // The user closed the window; it is gone after this returns.
  virtual void closed(WebWindow& window) = 0;
};

class WebWindow {
 public:
  WebWindow(WebKitWebContext* context, const WindowConfig& config, const PrivateHosts& hosts, WindowEvents& events);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  PageKey page() const { return {label_, page_}; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }

  void load(const std::string& view_url);
  // Hands the page an event or a channel message; nothing when the page is
  // not ours.
  void deliver(std::string_view kind, std::string_view key, const Json& payload);
  void act(WindowAction action);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_destroyed(GtkWidget*, gpointer self);

  bool shows_own_page() const;
  std::string current_url() const;
  void disconnect();

  std::string label_;
  const PrivateHosts& hosts_;
  WindowEvents& events_;
  GObjectHandle<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK as a toplevel; destroyed here
  WebKitWebView* view_ = nullptr;
  PageLoadTracker loads_;
  std::uint64_t page_ = 0;
};

}  // namespace tarvelix::shell::gtk
