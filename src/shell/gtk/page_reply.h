#pragma once
// The way back to one page message: the web view's reply object, answered
// once from any thread. Everything WebKit is touched on the main thread only.

#include <memory>
#include <string>

#include "shell/gtk/glib_handles.h"
#include "shell/shell.h"

namespace tarvelix::shell::gtk {

class PageReply {
 public:
  // Takes a reference on `reply`; `context` is where the answer's value is made.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Resolves the page's promise with `value` (JSON).
  void send(const Json& value);
  // Rejects the page's promise with an Error holding `message`.
  void refuse(const std::string& message);

 private:
  struct Handles {
    ScriptReplyHandle reply;
    GObjectHandle<JSCContext> context;
  };
  std::unique_ptr<Handles> handles_;
};

}  // namespace tarvelix::shell::gtk
