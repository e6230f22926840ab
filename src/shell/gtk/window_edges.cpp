// The frameless window's resize edges: four input-only windows along its edges, above the web
// view, that show the resize cursors and hand a press to the window manager's resize. The window
// manager keeps the minimum size of the window's geometry hints. They draw nothing, and a
// maximised or full-screen window has none.
#include "shell/gtk/gtk_shell_parts.h"
#include "shell/resize_edges.h"

namespace parvela::shell::gtk {

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::north: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::west: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::east: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::south: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

bool is_edge(const GtkShell::Window& w, GdkWindow* window) {
  for (GdkWindow* edge : w.resize_edges)
    if (edge && edge == window) return true;
  return false;
}

// The edge under an event of one of the edge windows, from the toplevel's point of view.
std::optional<ResizeEdge> edge_of(GtkWidget* widget, GdkWindow* window, double x, double y) {
  gint ex = 0, ey = 0;
  gdk_window_get_position(window, &ex, &ey);
  return resize_edge_at(x + ex, y + ey, gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget));
}

bool has_edges(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return false;
  auto state = gdk_window_get_state(window);
  return !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
}

// Bands along the four sides; the corners are the ends of the bands.
void place_edges(GtkShell::Window& w) {
  GtkWidget* widget = w.widget;
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  const GdkRectangle bands[4] = {
      {0, 0, width, resize_band},
      {0, height - resize_band, width, resize_band},
      {0, 0, resize_band, height},
      {width - resize_band, 0, resize_band, height},
  };
  bool shown = has_edges(widget);
  for (int i = 0; i < 4; ++i) {
    GdkWindow* edge = w.resize_edges[i];
    if (!edge) continue;
    gdk_window_move_resize(edge, bands[i].x, bands[i].y, bands[i].width, bands[i].height);
    if (shown) {
      gdk_window_show(edge);  // also raises it above the view's window
    } else {
      gdk_window_hide(edge);
    }
  }
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = window_of(data);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.width = attributes.height = 1;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK;
  for (GdkWindow*& edge : w->resize_edges) {
    edge = gdk_window_new(gtk_widget_get_window(widget), &attributes, GDK_WA_X | GDK_WA_Y);
    gtk_widget_register_window(widget, edge);
  }
}

void on_unrealize(GtkWidget*, gpointer data) { drop_resize_edges(*window_of(data)); }

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { place_edges(*window_of(data)); }

gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  place_edges(*window_of(data));
  return FALSE;
}

// The cursor follows the pointer along a band, since each band ends in two corners.
gboolean on_pointer(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto* w = window_of(data);
  GdkWindow* window = event->any.window;
  if (!is_edge(*w, window)) return FALSE;
  gdouble x = 0, y = 0;
  gdk_event_get_coords(event, &x, &y);
  auto edge = edge_of(widget, window, x, y);
  GObjectPtr<GdkCursor> cursor(
      edge ? gdk_cursor_new_from_name(gdk_window_get_display(window), resize_cursor_name(*edge))
           : nullptr);
  gdk_window_set_cursor(window, cursor.get());
  return TRUE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* w = window_of(data);
  if (!is_edge(*w, event->window)) return FALSE;
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  if (auto edge = edge_of(widget, event->window, event->x, event->y))
    gtk_window_begin_resize_drag(GTK_WINDOW(widget), gdk_edge(*edge),
                                 static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

}  // namespace

void drop_resize_edges(GtkShell::Window& window) {
  for (GdkWindow*& edge : window.resize_edges) {
    if (!edge) continue;
    gtk_widget_unregister_window(window.widget, edge);
    gdk_window_destroy(edge);
    edge = nullptr;
  }
}

void connect_resize_edges(GtkShell::Window& window) {
  GtkWidget* widget = window.widget;
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), &window);
  g_signal_connect(widget, "unrealize", G_CALLBACK(on_unrealize), &window);
  g_signal_connect_after(widget, "size-allocate", G_CALLBACK(on_size_allocate), &window);
  g_signal_connect_after(widget, "window-state-event", G_CALLBACK(on_state), &window);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_pointer), &window);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(on_pointer), &window);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), &window);
  // The view's own window comes later and would lie above the edges.
  g_signal_connect_after(window.view, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                           place_edges(*window_of(data));
                         }),
                         &window);
}

}  // namespace parvela::shell::gtk
