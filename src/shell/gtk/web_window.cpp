/*
 * Holds one GTK window with its web view and ties WebKit's signals to the host. Navigation is kept
 * to the host's own addresses and blank documents, load signals go through the load tracker to the
 * event receiver, and page messages are refused or handed on with a reply object. In the other
 * direction, deliver() calls a function body inside the page. The signal handlers carry a raw
 * `this`, so they are disconnected before the object goes, whether the destructor or the window's
 * own destruction comes first.
 */
#include "shell/gtk/web_window.h"

#include <vector>

#include "shell/gtk/bridge_script.h"

namespace tarvelix::shell::gtk {
namespace {

// GDK wants each part between 0 and 1: 255 becomes 1.0 and 51 becomes 0.2. Dividing by 255.0 keeps
// it from being an integer division.
GdkRGBA to_rgba(const std::array<std::uint8_t, 4>& colour) {
  return GdkRGBA{colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0, colour[3] / 255.0};
}

// Frames of our own pages start out blank or from inline markup; those are
// the only addresses besides our own schemes that a frame may show.
bool is_blank_document(std::string_view url) { return url == "about:blank" || url == "about:srcdoc"; }

GObjectHandle<WebKitUserContentManager> bridge_content(const PrivateHosts& hosts) {
  GObjectHandle<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kBridgeHandlerName).c_str(), nullptr);
  std::vector<std::string> patterns;
  for (const auto& scheme : hosts.view_schemes()) patterns.push_back(scheme + "://*/*");
  std::vector<const char*> allow;
  // The pointers are taken in a second loop, once `patterns` has stopped growing; a reallocation
  // would move the strings and could leave earlier pointers dangling.
  for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  return content;
}

}  // namespace

WebWindow::WebWindow(WebKitWebContext* context, const WindowConfig& config, const PrivateHosts& hosts,
                     WindowEvents& events)
    : label_(config.label),
      hosts_(hosts),
      events_(events),
      content_(bridge_content(hosts)),
      loads_([this](const PageLoad& load) { events_.page_load(*this, load); }) {
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(), nullptr));
  if (config.background_color) {
    const GdkRGBA background = to_rgba(*config.background_color);
    webkit_web_view_set_background_color(view_, &background);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // A new widget has a floating reference, which the window takes here; destroying the window
  // therefore lets go of the view as well.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  // The detail after "::" narrows the signal to messages posted to this one handler name.
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
  gtk_widget_show_all(window_);
}

// A null window_ means that on_destroyed has already run and disconnected everything. Otherwise
// the handlers go first, so that gtk_widget_destroy() does not call on_destroyed and report
// closed() from inside the destructor.
WebWindow::~WebWindow() {
  if (!window_) return;
  disconnect();
  gtk_widget_destroy(window_);
}

void WebWindow::disconnect() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
}

void WebWindow::load(const std::string& view_url) { webkit_web_view_load_uri(view_, view_url.c_str()); }

void WebWindow::deliver(std::string_view kind, std::string_view key, const Json& payload) {
  // Checked at the moment of sending: while the window shows any other address, the message is
  // dropped and the caller is not told.
  if (!shows_own_page()) return;
  // The payload goes as an argument, never spliced into script text.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "kind", "s", std::string(kind).c_str());
  g_variant_dict_insert(&arguments, "key", "s", std::string(key).c_str());
  g_variant_dict_insert(&arguments, "payload", "s", core::to_json_text(payload).c_str());
  const std::string_view body = deliver_function_body();
  // No completion callback is passed, so an error thrown in the page does not come back to the
  // host.
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void WebWindow::act(WindowAction action) {
  switch (action) {
    case WindowAction::show: gtk_widget_show(window_); break;
    case WindowAction::unminimize: gtk_window_deiconify(GTK_WINDOW(window_)); break;
    case WindowAction::focus: gtk_window_present(GTK_WINDOW(window_)); break;
  }
}

std::string WebWindow::current_url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  // WebKit returns null while the view has no address, and a std::string must not be built from
  // null.
  return uri ? uri : "";
}

bool WebWindow::shows_own_page() const { return hosts_.is_own(current_url()); }

// TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  switch (type) {
    // Refused whatever the address, so window.open() or a link with a new target opens nothing,
    // even for the host's own pages.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string_view url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (self.hosts_.is_own(url) || is_blank_document(url)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default: return FALSE;
  }
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED: self.loads_.started(); break;
    case WEBKIT_LOAD_COMMITTED: {
      // The number moves on at the commit, not at the start, because the old document stays in
      // place until then; a load that fails before it leaves the number alone. The key is taken
      // before the increment: with page_ at 2, `left` stands for page 2 and the window is on 3
      // when page_left() is called.
      const PageKey left = self.page();
      ++self.page_;
      self.events_.page_left(self, left);
      self.loads_.committed(self.current_url());
      break;
    }
    case WEBKIT_LOAD_FINISHED: self.loads_.finished(self.current_url()); break;
    case WEBKIT_LOAD_REDIRECTED: break;
  }
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  // The address is noted now because WebKit signals the finish after the failure, and the tracker
  // then reports this address instead of the view's current one. FALSE keeps WebKit's own error
  // handling.
  static_cast<WebWindow*>(data)->loads_.failed(uri ? uri : "");
  return FALSE;
}

void WebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  self.loads_.address_changed(self.current_url());
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  // The reply object holds its own reference to WebKit's reply, so the answer may come long after
  // this handler has returned. TRUE on each path below tells WebKit that the message is taken care
  // of.
  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  // The message does not say which page sent it; the bridge is only in our
  // pages, and the window must show one of them now.
  if (!self.shows_own_page()) {
    answer->refuse("the bridge answers only the host's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer->refuse("invalid bridge message: not a JSON text");
    return TRUE;
  }
  GText text(jsc_value_to_string(value));
  self.events_.message(self, text.get(), std::move(answer));
  return TRUE;
}

// GTK runs this handler before it destroys the window's children, so view_ is still valid for
// disconnect(). Clearing window_ keeps the destructor from destroying the window a second time.
// closed() comes last, so nothing here touches the object after its receiver has had the chance to
// delete it.
void WebWindow::on_destroyed(GtkWidget*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  self.disconnect();
  self.window_ = nullptr;
  self.events_.closed(self);
}

}  // namespace tarvelix::shell::gtk
