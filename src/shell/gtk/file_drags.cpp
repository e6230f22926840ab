// File drags over the view, from the first report of their data to the drop or the leave.
// WebKit's own handlers run after these, so the page still gets its HTML drag events.
#include "shell/gtk/gtk_shell_parts.h"

#include <cstring>

#include "platform/utf8.h"

namespace parvela::shell::gtk {

namespace {

using Json = nlohmann::ordered_json;

// A leave comes before every drop; it only counts when no drop follows soon.
constexpr guint leave_delay_ms = 80;

PhysicalPosition physical(GtkWidget* widget, gint x, gint y) {
  int scale = gtk_widget_get_scale_factor(widget);
  return {static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

Json position_json(const PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json paths_json(const std::vector<std::filesystem::path>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(utf8_lossy(p.native()));
  return list;
}


bool is_internal(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

void report_leave(GtkShell::Window& w) {
  w.drag.finished = true;
  w.shell->dispatch_window_event(w, DragLeft{});
  w.shell->emit_drag(w, "leave", nullptr);
}

// Drags are told apart by their context, which is held from the first report of a drag until
// the next drag begins: GTK frees a finished drag's context, and the next one is often made at
// the same address, which would pass it off as the finished drag and lose its drop.
void begin_if_new(GtkShell::Window& w, GdkDragContext* context) {
  if (w.drag.context == context) return;
  if (w.drag.leave_timer) {  // no drop can follow the last drag's leave any more
    g_source_remove(w.drag.leave_timer);
    w.drag.leave_timer = 0;
    report_leave(w);
  }
  if (w.drag.context) g_object_unref(w.drag.context);
  w.drag = {};
  w.drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
}

void emit_drop(GtkShell::Window& w) {
  w.drag.finished = true;
  w.drag.drop_pending = false;
  w.shell->dispatch_window_event(w, DragDropped{w.drag.paths, w.drag.position});
  w.shell->emit_drag(w, "drop",
                     Json{{"paths", paths_json(w.drag.paths)},
                          {"position", position_json(w.drag.position)}});
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint,
                        gpointer data) {
  auto* w = window_of(data);
  if (is_internal(context)) return FALSE;
  begin_if_new(*w, context);
  if (w->drag.finished) return FALSE;
  if (w->drag.leave_timer) {  // back over the view before the leave counted
    g_source_remove(w->drag.leave_timer);
    w->drag.leave_timer = 0;
  }
  w->drag.position = physical(widget, x, y);
  if (w->drag.entered) {
    w->shell->dispatch_window_event(*w, DragMoved{w->drag.position});
    w->shell->emit_drag(*w, "over", Json{{"position", position_json(w->drag.position)}});
  }
  return FALSE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* w = window_of(data);
  if (is_internal(context)) return;
  begin_if_new(*w, context);
  if (w->drag.finished || (w->drag.entered && !w->drag.drop_pending)) return;
  GStrvPtr uris(gtk_selection_data_get_uris(selection));
  if (!uris) return;  // not a drag of files
  std::vector<std::filesystem::path> paths;
  for (gchar** uri = uris.get(); *uri; ++uri) {
    gchar* host = nullptr;
    GCharPtr file(g_filename_from_uri(*uri, &host, nullptr));
    GCharPtr host_owner(host);
    if (!file) continue;  // not a file: URI
    if (host && std::strcmp(host, "localhost") != 0) continue;  // a file of another machine
    paths.emplace_back(file.get());
  }
  w->drag.paths = std::move(paths);
  if (x || y) w->drag.position = physical(widget, x, y);
  if (!w->drag.entered) {
    w->drag.entered = true;
    w->shell->dispatch_window_event(*w, DragEntered{w->drag.paths, w->drag.position});
    w->shell->emit_drag(*w, "enter",
                        Json{{"paths", paths_json(w->drag.paths)},
                             {"position", position_json(w->drag.position)}});
  }
  if (w->drag.drop_pending) emit_drop(*w);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint,
                      gpointer data) {
  auto* w = window_of(data);
  if (is_internal(context)) return FALSE;
  begin_if_new(*w, context);
  if (w->drag.leave_timer) {
    g_source_remove(w->drag.leave_timer);
    w->drag.leave_timer = 0;
  }
  if (w->drag.finished) return FALSE;
  w->drag.position = physical(widget, x, y);
  if (w->drag.entered)
    emit_drop(*w);
  else
    w->drag.drop_pending = true;  // the data is still on its way
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = window_of(data);
  if (is_internal(context) || w->drag.context != context || !w->drag.entered ||
      w->drag.finished || w->drag.leave_timer)
    return;
  w->drag.leave_timer = g_timeout_add(
      leave_delay_ms,
      [](gpointer data) -> gboolean {
        auto* w = window_of(data);
        w->drag.leave_timer = 0;
        if (!w->drag.finished) report_leave(*w);
        return G_SOURCE_REMOVE;
      },
      w);
}

}  // namespace

void connect_file_drags(GtkShell::Window& window) {
  g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
  g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
}

void cancel_file_drag(GtkShell::Window& window) {
  if (window.drag.leave_timer) g_source_remove(window.drag.leave_timer);
  window.drag.leave_timer = 0;
  if (window.drag.context) g_object_unref(window.drag.context);
  window.drag.context = nullptr;
}

}  // namespace parvela::shell::gtk
