// The page's side of the shell: events delivered into the page, and the page's calls, each
// answered exactly once.
#include "shell/gtk/gtk_shell_parts.h"

#include <memory>

namespace parvela::shell::gtk {

using Json = nlohmann::ordered_json;

namespace {

// Holds WebKit's reply until the call's responder answers through it (once, also for a call
// dropped unanswered: the responder sees to that).
class PageReply {
 public:
  // Takes its own reference to the reply, the JavaScript context and the view, and releases all
  // three in the destructor, so the answer can arrive after on_message has returned.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, GtkWidget* view)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))),
        view_(static_cast<GtkWidget*>(g_object_ref(view))) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    g_object_unref(view_);
  }

  // Wraps the result as {"ok":true,"value":...} or {"ok":false,"error":...}. to_json_text keeps
  // the text valid JSON, and the value is built in the JavaScript context the message came from.
  void answer(const Result<Json>& result) {
    Json envelope = result ? Json{{"ok", true}, {"value", *result}}
                           : Json{{"ok", false}, {"error", result.error()}};
    std::string text = to_json_text(envelope);
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    // The page goes on with the answer and may change what lies under the pointer.
    hold_page_tooltips(view_);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  GtkWidget* view_;
};

// Returning TRUE stops further handlers for this message; the reply itself is left to the
// responder.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = window_of(data);
  w->shell->handle_message(*w, value, reply);
  return TRUE;
}

}  // namespace

void connect_page_messages(GtkShell::Window& window, WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received::parvela", G_CALLBACK(on_message),
                   &window);
}

// ---- Events into the page -------------------------------------------------------------------

Result<void> GtkShell::emit_to(const EventTarget& target, std::string_view event,
                               const Json& payload) {
  // A bad name fails before any delivery is sent.
  if (!is_valid_event_name(event))
    return fail("invalid event name " + std::string(event));
  // Each delivery names a view label and a handler id. A delivery whose view has no window, or no
  // view object, is skipped, and the call still succeeds.
  for (const auto& delivery : events_.deliveries(event, target)) {
    const Window* w = nullptr;
    for (const auto& candidate : windows_)
      if (candidate->webview_label == delivery.webview_label) w = candidate.get();
    if (!w || !w->view) continue;
    Json record{{"event", std::string(event)}, {"id", delivery.handler_id}, {"payload", payload}};
    // The guard makes the script do nothing on a page without the bridge. For example, id 7 yields
    // deliver(7,{"event":...,"id":7,"payload":...}).
    std::string script = "window.__PARVELA_BRIDGE__&&window.__PARVELA_BRIDGE__.deliver(" +
                         std::to_string(delivery.handler_id) + "," + to_json_text(record) + ")";
    // No callback is given, so the script's result and errors are not observed.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return {};
}

void GtkShell::emit_drag(Window& window, std::string_view kind, const Json& payload) {
  const std::string event = "parvela://drag-" + std::string(kind);
  // The window's notification and the webview's, each to its own listeners.
  (void)emit_to(EventTarget::window(window.label), event, payload);
  (void)emit_to(EventTarget::webview(window.webview_label), event, payload);
}

void GtkShell::forget_page(Window& window) { events_.forget_webview(window.webview_label); }

// ---- Calls from the page --------------------------------------------------------------------

void GtkShell::handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The reply is shared so every copy of the responder keeps it alive; it is freed with the last
  // copy.
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(message),
                                                GTK_WIDGET(window.view));
  Responder answer([page_reply](Result<Json> result) { page_reply->answer(result); });

  GCharPtr text(jsc_value_to_json(message, 0));
  // If the message cannot be turned into JSON text, read holds JSON null. The object check below
  // then answers that call with an error.
  Result<Json> read = text ? parse_call_json(text.get()) : Json();
  if (!read) return answer(fail(read.error()));
  Json& parsed = *read;
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    answer(fail("A call must name its command"));
    return;
  }
  std::string name = parsed["cmd"].get<std::string>();
  // A call with no args gets an empty object.
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();

  const char* uri = webkit_web_view_get_uri(window.view);
  // local is true only when the view currently shows a page under the local origin.
  CallOrigin origin{.local = is_local_page(uri),
                    .url = uri ? uri : "",
                    .window_label = window.label,
                    .webview_label = window.webview_label};
  router_->handle(std::move(name), CallBody(std::move(args)), origin, std::move(answer));
}

}  // namespace parvela::shell::gtk
