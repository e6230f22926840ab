// Keeping the view on our own pages: nothing from outside opens inside the window.
#include "shell/gtk/gtk_shell_parts.h"

namespace parvela::shell::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_local_page(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A page that loads anew has lost its handlers; deliveries to the old ones would go nowhere.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = window_of(data);
    w->shell->forget_page(*w);
  }
}

}  // namespace

void connect_navigation_policy(GtkShell::Window& window) {
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

}  // namespace parvela::shell::gtk
