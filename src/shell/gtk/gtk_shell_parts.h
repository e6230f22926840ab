#pragma once
// What the files of the GTK backend share among themselves. GtkShell owns the windows; each file
// beside it connects the signals of one concern to a window it is handed.
#include <cstring>
#include <string>

#include "shell/gtk/gtk_shell.h"

namespace parvela::shell::gtk {

inline bool is_local_page(const char* uri) {
  return uri && std::strncmp(uri, local_origin, std::strlen(local_origin)) == 0;
}

// Texts that go to the page must be valid JSON whatever bytes a path or payload holds.
inline std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline GtkShell::Window* window_of(gpointer data) { return static_cast<GtkShell::Window*>(data); }

// scheme_handler.cpp: serves the asset table under our scheme on WebKit's default context.
void register_page_scheme(GtkShell& shell);

// navigation_policy.cpp: keeps the view on our own pages; forgets a page's listeners when it
// loads anew.
void connect_navigation_policy(GtkShell::Window& window);

// window_signals.cpp: close, destroy, size, focus and the presses a move drag needs.
void connect_window_signals(GtkShell::Window& window);

// window_edges.cpp: resize edges of a frameless resizable window; dropped with the window.
void connect_resize_edges(GtkShell::Window& window);
void drop_resize_edges(GtkShell::Window& window);

// file_drags.cpp: file drags over the view, reported as window events and page events.
void connect_file_drags(GtkShell::Window& window);
void cancel_file_drag(GtkShell::Window& window);  // its leave timer and its held context

// uncovered_redraw.cpp: without a compositor, a new frame of the page for each uncovering.
void connect_uncovered_redraw(GtkShell::Window& window);

// script_dialogs.cpp: the page's alert, confirm and prompt as our own dialogs.
void connect_script_dialogs(GtkShell::Window& window);

// page_tooltips.cpp: no tooltip of the page over its dialogs, and none left from before the page
// changed under a resting pointer. A dialog opening or closing counts with count_page_dialog;
// every answer to the page holds its tooltips until the pointer moves.
void connect_page_tooltips(GtkShell::Window& window);
void count_page_dialog(GtkWidget* view, int change);
void hold_page_tooltips(GtkWidget* view);

// page_bridge.cpp: the page's calls, answered through its content manager.
void connect_page_messages(GtkShell::Window& window, WebKitUserContentManager* content);

}  // namespace parvela::shell::gtk
