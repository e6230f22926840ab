/*
 * Builds and runs the GTK shell: each configured window becomes a toplevel holding one WebKit view
 * that loads a page under the local origin, with each signal concern wired in by its own connect
 * function. run creates the application handle and the IPC router, queues start_loop at high idle
 * priority and enters gtk_main. start_loop creates the configured windows before the setup step,
 * and any failure there quits the loop and becomes the error run returns. Window operations look a
 * window up by label in windows_ and fail for an unknown label or one whose widget is gone.
 * AppBuilder::build prepares GDK and GTK before the shell exists.
 */
#include "shell/gtk/gtk_shell.h"

#include "shell/gtk/gtk_shell_parts.h"
#include "shell/tray.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace parvela::shell::gtk {

namespace {

// Sizes of the window record are logical pixels of the content, which is the whole window here
// (no title bar of our own).
void apply_geometry(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_default_size(window, config.width, config.height);
  // Minimum hints are set only when either minimum is positive; a zero in the other dimension is
  // passed as is, so for example a minimum of 400x0 limits only the width.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // Centering is requested only when the config asks for it; otherwise placement is left to the
  // window manager.
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// Gives the time stamp for presenting a window: the X server's current time on X11, which the
// window manager can weigh against focus-stealing prevention. On any other backend, or while the
// widget has no GdkWindow yet, it is GDK_CURRENT_TIME.
guint32 server_time(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
  (void)widget;
  return GDK_CURRENT_TIME;
}

}  // namespace

// ---- Building -------------------------------------------------------------------------------

GtkShell::GtkShell(AppContext context, SetupStep setup, CommandHandler commands,
                   AppHandleFactory app_handle)
    : context_(std::move(context)),
      setup_(std::move(setup)),
      commands_(std::move(commands)),
      app_handle_factory_(std::move(app_handle)) {
  // The scheme is registered on WebKit's default context at construction, before any view made by
  // create_window loads a page under it.
  register_page_scheme(*this);
}

// Each window's drag state is cancelled first. Then every handler that carries the Window as data
// is disconnected from the widget, the view and its content manager, so signals emitted while the
// widget is destroyed cannot reach a Window freed along with windows_.
GtkShell::~GtkShell() {
  for (auto& w : windows_) {
    cancel_file_drag(*w);
    if (w->widget) {
      drop_resize_edges(*w);
      g_signal_handlers_disconnect_by_data(w->widget, w.get());
      if (w->view) {
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view),
                                             w.get());
      }
      gtk_widget_destroy(w->widget);
    }
  }
}

// Builds one window in this order: the toplevel and its settings, the icon, a content manager
// bound to this Window, the view, the signal concerns, then the page load. On any failure nothing
// is added to windows_.
Result<void> GtkShell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = config.label;
  // There is one view per window, so the view shares the window's label; webview_window and
  // window_webviews rely on this pairing.
  w->webview_label = config.label;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return fail("could not create window " + config.label);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  apply_geometry(window, config);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, config.focus);

  const auto& icon = context_.default_window_icon;
  // The icon is used only when its buffer holds exactly width*height*4 bytes of RGBA. A 32x32 icon
  // needs 4096 bytes; any other size leaves the window without this icon.
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The bytes point into context_ without copying, and the pixbuf reads them with a rowstride of
    // width*4.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
  }

  // One content manager per view, so a message names its view.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The handler name matches the ::parvela detail of the signal that connect_page_messages
  // connects to.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "parvela",
                                                                          nullptr);
  // Messages are connected before the view exists; the content manager is handed to the view as a
  // construction property just below.
  connect_page_messages(*w, content.get());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                            content.get(), nullptr));
  // If the view cannot be made, the toplevel is destroyed here and w is freed on return.
  if (!view) {
    gtk_widget_destroy(widget);
    return fail("could not create the web view of window " + config.label);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The inspector is off, and scripts cannot open windows on their own; new-window actions are
  // also refused by the navigation policy.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  w->view = view;
  w->widget = widget;

  connect_navigation_policy(*w);
  connect_window_signals(*w);
  // Edges are added only to frameless resizable windows, which have no decorations to resize by.
  if (config.resizable && !config.decorations) connect_resize_edges(*w);
  connect_script_dialogs(*w);
  connect_page_tooltips(*w);
  connect_uncovered_redraw(*w);
  if (config.drag_drop_enabled) connect_file_drags(*w);

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  std::string uri = std::string(local_origin) + config.page;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(widget);
    // The window is presented with the server time so the new window can take focus.
    if (config.focus) gtk_window_present_with_time(window, server_time(widget));
  }
  // The Window is pushed only after every step succeeded. Signal handlers already hold a pointer
  // to it, and it stays at the same address because windows_ owns it through a unique_ptr.
  windows_.push_back(std::move(w));
  return {};
}

void GtkShell::start_loop() {
  // Windows first, then the setup step, as the program relies on.
  for (const auto& config : context_.config.windows) {
    auto created = create_window(config);
    if (!created) {
      // The first failure stops window creation and skips the setup step. Exit code 101 is stored,
      // but run returns the failure text instead.
      start_failure_ = "creating the window failed: " + created.error();
      exit_code_ = 101;
      gtk_main_quit();
      return;
    }
  }
  if (setup_) {
    auto done = setup_(*this);
    if (!done) {
      start_failure_ = "the setup step failed: " + done.error();
      exit_code_ = 101;
      gtk_main_quit();
      return;
    }
  }
}

Result<int> GtkShell::run() {
  // The handle must exist before the router, which is given a reference to it. With no factory, or
  // a factory that returns null, run fails before the loop starts.
  if (app_handle_factory_) app_handle_ = app_handle_factory_(*this);
  if (!app_handle_) return fail("no application handle");
  router_ = std::make_unique<IpcRouter>(*this, events_, *app_handle_, commands_);
  // start_loop is queued rather than called so that it runs inside gtk_main, where its
  // gtk_main_quit on failure can end the loop. Returning G_SOURCE_REMOVE makes it run once.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->start_loop();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // A start failure takes precedence over exit_code_.
  if (start_failure_) return fail(*start_failure_);
  return exit_code_;
}

Result<void> GtkShell::request_exit(int code) {
  // Outside gtk_main there is no loop to quit, so the code is not stored.
  if (gtk_main_level() == 0) return fail("the event loop is not running");
  exit_code_ = code;
  gtk_main_quit();
  return {};
}

// ---- Windows --------------------------------------------------------------------------------

GtkShell::Window* GtkShell::find_window(std::string_view label) {
  // This is a linear search by label, and the first match wins.
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

const GtkShell::Window* GtkShell::find_window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

Result<GtkShell::Window*> GtkShell::window_or_error(std::string_view label) {
  // A window whose widget is null counts as missing, so every operation below can use w->widget
  // directly.
  Window* w = find_window(label);
  if (!w || !w->widget) return fail("window not found: " + std::string(label));
  return w;
}

// Maps a view label back to the label of its window.
std::optional<std::string> GtkShell::webview_window(std::string_view webview_label) const {
  for (const auto& w : windows_)
    if (w->webview_label == webview_label) return w->label;
  return std::nullopt;
}

std::vector<std::string> GtkShell::window_webviews(std::string_view window_label) const {
  // A window has at most one view, so the result holds zero or one label.
  if (const Window* w = find_window(window_label)) return {w->webview_label};
  return {};
}

Result<void> GtkShell::show_window(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  gtk_widget_show(w->widget);
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  gtk_widget_hide(w->widget);
  return {};
}

Result<void> GtkShell::minimize_window(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  gtk_window_iconify(GTK_WINDOW(w->widget));
  return {};
}

Result<void> GtkShell::unminimize_window(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  gtk_window_deiconify(GTK_WINDOW(w->widget));
  return {};
}

Result<void> GtkShell::focus_window(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  // A plain present can lose to the window manager's focus-stealing prevention.
  gtk_window_present_with_time(GTK_WINDOW(w->widget), server_time(w->widget));
  return {};
}

Result<void> GtkShell::set_always_on_top(std::string_view label, bool enabled) {
  Window* w = PARVELA_TRY(window_or_error(label));
  gtk_window_set_keep_above(GTK_WINDOW(w->widget), enabled);
  return {};
}

Result<void> GtkShell::toggle_maximize(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  GtkWindow* window = GTK_WINDOW(w->widget);
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
  return {};
}

Result<void> GtkShell::start_dragging(std::string_view label) {
  Window* w = PARVELA_TRY(window_or_error(label));
  // Only while the press that asked for it is still held; the page and the drag-region script
  // may both ask for one press, which begins one move.
  if (!w->last_press || w->dragged_press == w->last_press->time) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
  if (!gdk_window) return {};
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {};
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  guint button = w->last_press->button;
  // The press's button must still be held. Buttons 1 to 5 map to GDK_BUTTON1_MASK through
  // GDK_BUTTON5_MASK; button 3, for example, checks GDK_BUTTON1_MASK << 2. Any other button, or a
  // released one, begins nothing.
  if (button < 1 || button > 5 || !(state & (GDK_BUTTON1_MASK << (button - 1)))) return {};
  gint root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  // Recording the press time before the move makes a second request for the same press return
  // early at the check above.
  w->dragged_press = w->last_press->time;
  gtk_window_begin_move_drag(GTK_WINDOW(w->widget), static_cast<gint>(button), root_x, root_y,
                             w->last_press->time);
  return {};
}

bool GtkShell::tray_icon_shown() const { return shell::tray_icon_shown(); }

// The id is returned at once, but the handler is attached later, at high idle priority on the
// loop. If no window has the label by then, the handler is dropped and the destroy notify deletes
// Pending.
unsigned GtkShell::on_window_event(std::string window_label, WindowEventHandler handler) {
  unsigned id = next_handler_id_++;
  struct Pending {
    GtkShell* shell;
    std::string label;
    unsigned id;
    WindowEventHandler handler;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (Window* w = p->shell->find_window(p->label))
          w->handlers.emplace_back(p->id, std::move(p->handler));
        return G_SOURCE_REMOVE;
      },
      new Pending{this, std::move(window_label), id, std::move(handler)},
      [](gpointer data) { delete static_cast<Pending*>(data); });
  return id;
}

void GtkShell::dispatch_window_event(Window& window, WindowEvent event) {
  // The loop iterates over a copy, so a handler that adds handlers to this window cannot
  // invalidate the iteration.
  for (auto& [id, handler] : std::vector(window.handlers)) handler(event);
}

}  // namespace parvela::shell::gtk

namespace parvela {

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context) {
  // The program and application names are set before GTK initialises.
  g_set_prgname(context.config.identity.short_name.c_str());
  g_set_application_name(context.config.identity.product_name.c_str());
  // X11 first wherever an X server answers (Xwayland included): keeping above, placement,
  // start-up ids and XEmbed trays work there as the window relies on. With no X server GDK
  // goes on to its other backends, Wayland among them. GDK_BACKEND still picks among these.
  gdk_set_allowed_backends("x11,*");
  // This fails when no allowed backend can open a display.
  if (!gtk_init_check(nullptr, nullptr)) return fail("could not open the display");
  // Without a compositing manager the X server keeps nothing of a covered window, so whatever is
  // uncovered must be painted again at once. WebKit's DMA-buf renderer leaves that undone (the
  // part stays grey until the page draws a new frame); its shared-memory renderer paints it at
  // once and keeps typing as quick. Chosen before the first web view exists; a value the user
  // set wins.
  GdkScreen* screen = gdk_screen_get_default();
  // The FALSE argument keeps any WEBKIT_DISABLE_DMABUF_RENDERER value already in the environment.
  if (screen && !gdk_screen_is_composited(screen))
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The page is dark; so are our dialogs and the pickers, before any window exists.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The builder's setup step, command handler and handle factory are moved into the shell, so
  // build consumes them.
  auto shell = std::make_unique<shell::gtk::GtkShell>(std::move(context), std::move(setup_),
                                          std::move(commands_), std::move(app_handle_));
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace parvela
