// Baseline for bench/startup.sh: a bare GTK window with a WebKit view and one round trip from the
// page to native code, which writes the file named by argv[1]. With a second argument it shows
// that built page (a dist folder) instead, served by a plain scheme handler straight from the
// files: no compression, no call routing (the page's calls find no handler and fail).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "dist_scheme.h"

#include <cstdio>
#include <string>

static const char* page = R"(<!doctype html><meta charset="utf-8"><title>baseline</title>
<body style="background:#111;color:#eee"><h1>Baseline</h1><script>
window.webkit.messageHandlers.bench.postMessage({cmd: "first"});
</script></body>)";

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  gtk_init(nullptr, nullptr);
  if (argc == 3) {
    register_dist_scheme(argv[2]);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 990, 598);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer path) -> gboolean {
                     if (FILE* f = std::fopen(static_cast<const char*>(path), "w")) std::fclose(f);
                     JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   argv[1]);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (argc == 3) {
    WebKitUserScript* script = webkit_user_script_new(
        "window.webkit.messageHandlers.bench.postMessage({cmd: 'first'});",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
  } else {
    webkit_web_view_load_html(view, page, "about:blank");
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
