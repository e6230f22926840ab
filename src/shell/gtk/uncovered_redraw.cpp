// Without a compositor the X server keeps nothing of a covered window. WebKit's DMA-buf renderer
// paints what another window uncovers only with the page's next frame, so until then the part
// stays grey. The renderer is chosen once, at start (AppBuilder::build): a compositor that goes
// away during the run leaves the DMA-buf one in place. So while none runs, each uncovering (an X
// Expose of the window) asks the page for a new frame: the view's base background, which the
// page's own background hides, changes by one step of red and back on the next uncovering.
#include "shell/gtk/gtk_shell_parts.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace parvela::shell::gtk {

#ifdef GDK_WINDOWING_X11
namespace {

struct Redraw {
  WebKitWebView* view;  // weak: the view goes with the window whose filter holds this
  GdkRGBA background;
  bool shifted = false;
  bool queued = false;
};

gboolean ask_new_frame(gpointer data) {
  auto* redraw = static_cast<Redraw*>(data);
  redraw->queued = false;
  if (!redraw->view) return G_SOURCE_REMOVE;
  redraw->shifted = !redraw->shifted;
  GdkRGBA colour = redraw->background;
  if (redraw->shifted) colour.red = colour.red >= 0.5 ? colour.red - 1.0 / 255 : colour.red + 1.0 / 255;
  webkit_web_view_set_background_color(redraw->view, &colour);
  return G_SOURCE_REMOVE;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* redraw = static_cast<Redraw*>(data);
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != Expose || redraw->queued || !redraw->view) return GDK_FILTER_CONTINUE;
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(redraw->view));
  if (screen && gdk_screen_is_composited(screen)) return GDK_FILTER_CONTINUE;
  // One frame for all the rectangles of one uncovering, asked for once GTK has taken them.
  redraw->queued = true;
  g_idle_add(ask_new_frame, redraw);
  return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  gdk_window_add_filter(gtk_widget_get_window(widget), on_x_event, data);
}

}  // namespace
#endif

void connect_uncovered_redraw(GtkShell::Window& window) {
#ifdef GDK_WINDOWING_X11
  // The shared-memory renderer (chosen without a compositor at start, or by the user) paints
  // uncovered parts itself.
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window.widget))) return;
  // Kept for the program's life: the filter and a queued call may outlive the view, which is
  // only ever looked at through the weak pointer.
  auto* redraw = new Redraw{window.view, {}, false, false};
  webkit_web_view_get_background_color(window.view, &redraw->background);
  g_object_add_weak_pointer(G_OBJECT(window.view), reinterpret_cast<gpointer*>(&redraw->view));
  if (gtk_widget_get_realized(window.widget))
    on_realize(window.widget, redraw);
  else
    g_signal_connect(window.widget, "realize", G_CALLBACK(on_realize), redraw);
#else
  (void)window;
#endif
}

}  // namespace parvela::shell::gtk
