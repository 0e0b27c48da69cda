#include "shell/gtk/page_reply.h"

#include "shell/gtk/main_thread.h"

namespace tarvelix::shell::gtk {
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : handles_(new Handles{ScriptReplyHandle(webkit_script_message_reply_ref(reply)), add_ref(context)}) {}

PageReply::~PageReply() {
  if (!handles_) return;
  // The last holder may be a worker thread; the references go on the main one.
  auto* handles = handles_.release();
  on_main_thread([handles] { delete handles; });
}

// The handles travel as a raw pointer: std::function needs a copyable callable.
void PageReply::send(const Json& value) {
  if (!handles_) return;
  auto* handles = handles_.release();
  on_main_thread([handles, text = core::to_json_text(value)] {
    std::unique_ptr<Handles> owned(handles);
    GObjectHandle<JSCValue> answer(jsc_value_new_from_json(owned->context.get(), text.c_str()));
    webkit_script_message_reply_return_value(owned->reply.get(), answer.get());
  });
}

void PageReply::refuse(const std::string& message) {
  if (!handles_) return;
  auto* handles = handles_.release();
  on_main_thread([handles, message] {
    std::unique_ptr<Handles> owned(handles);
    webkit_script_message_reply_return_error_message(owned->reply.get(), message.c_str());
  });
}

}  // namespace tarvelix::shell::gtk
