// The window's own events, handed to the handlers of the window, and the presses that a move
// drag asked for by script needs.
#include "shell/gtk/gtk_shell_parts.h"

namespace parvela::shell::gtk {

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = window_of(data);
  CloseRequested close;
  WindowEvent event = close;
  if (w->handlers.empty()) return FALSE;
  // Handlers see the same event object, so prevent_close() sticks.
  for (auto& [id, handler] : std::vector(w->handlers)) handler(event);
  return std::get<CloseRequested>(event).keep_open ? TRUE : FALSE;
}

// GTK frees the widgets; forget them so no later request touches freed memory.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = window_of(data);
  w->widget = nullptr;
  w->view = nullptr;
  w->shell->forget_page(*w);
  w->shell->dispatch_window_event(*w, Destroyed{});
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = window_of(data);
  w->shell->dispatch_window_event(*w, Resized{});
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = window_of(data);
  w->shell->dispatch_window_event(*w, FocusChanged{true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = window_of(data);
  w->shell->dispatch_window_event(*w, FocusChanged{false});
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A move drag asked for by script has no event of its own: it uses the press that led to it.
  auto* w = window_of(data);
  if (event->type == GDK_BUTTON_PRESS) w->last_press = GtkShell::Press{event->button, event->time};
  return FALSE;
}

}  // namespace

void connect_window_signals(GtkShell::Window& window) {
  g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(window.widget, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(window.widget, "destroy", G_CALLBACK(on_destroy), &window);
  g_signal_connect(window.widget, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.widget, "focus-in-event", G_CALLBACK(on_focus_in), &window);
  g_signal_connect(window.widget, "focus-out-event", G_CALLBACK(on_focus_out), &window);
}

}  // namespace parvela::shell::gtk
