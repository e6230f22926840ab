// The page's tooltips (an element's title), which WebKit has GTK show. WebKit takes the text from
// what lies under the pointer when the pointer moves, and keeps it until the next move; whatever
// changes the page under a resting pointer (a dialog answered, a call answered) leaves that text
// behind, naming what may be gone. So from each such moment until the pointer next moves over the
// view, the view answers no tooltip query: the move has WebKit look again at the page as it is.
#include "shell/gtk/gtk_shell_parts.h"

namespace parvela::shell::gtk {

namespace {

constexpr const char* open_dialogs_key = "parvela-open-dialogs";
constexpr const char* held_key = "parvela-tooltips-held";

int open_dialogs(GtkWidget* view) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), open_dialogs_key));
}

bool held(GtkWidget* view) { return g_object_get_data(G_OBJECT(view), held_key) != nullptr; }

// GTK keeps asking the view for its tooltip while the pointer moves over it, a dialog's grab or
// not. Runs before WebKit's own answer.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (open_dialogs(view) == 0 && !held(view)) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

// Runs before WebKit's own handler, which passes the move on to the page after every answer
// already sent: the text it brings back is the page's as it is now.
gboolean on_motion(GtkWidget* view, GdkEventMotion*, gpointer) {
  if (open_dialogs(view) == 0) g_object_set_data(G_OBJECT(view), held_key, nullptr);
  return FALSE;
}

}  // namespace

void hold_page_tooltips(GtkWidget* view) {
  g_object_set_data(G_OBJECT(view), held_key, GINT_TO_POINTER(1));
  // Asked again now, so a tooltip already up goes (a view not on screen has none).
  if (gtk_widget_get_realized(view)) gtk_widget_trigger_tooltip_query(view);
}

void count_page_dialog(GtkWidget* view, int change) {
  int open = open_dialogs(view) + change;
  g_object_set_data(G_OBJECT(view), open_dialogs_key, GINT_TO_POINTER(open));
  // Opening: no tooltip over the dialog. Closing: the page acts on the answer under the pointer.
  hold_page_tooltips(view);
}

void connect_page_tooltips(GtkShell::Window& window) {
  g_signal_connect(window.view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  g_signal_connect(window.view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
}

}  // namespace parvela::shell::gtk
