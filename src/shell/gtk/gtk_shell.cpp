#include "shell/gtk/gtk_shell.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

namespace parvela::shell::gtk {

namespace {

using Json = nlohmann::ordered_json;

// Texts that go to the page must be valid JSON whatever bytes a path or payload holds.
std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_local_page(const char* uri) {
  return uri && std::strncmp(uri, local_origin, std::strlen(local_origin)) == 0;
}

// A leave comes before every drop; it only counts when no drop follows soon.
constexpr guint leave_delay_ms = 80;

GtkShell::Window* window_of(gpointer data) { return static_cast<GtkShell::Window*>(data); }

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

// ---- Serving the page's files ---------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_page(uri)) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lookup_asset(shell->context().assets, path ? path : "");
  if (!asset) {
    static const char body[] = "Not found";
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  auto size = static_cast<gssize>(asset->bytes.size());
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  g_bytes_unref(gbytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- Keeping the view on our own pages ------------------------------------------------------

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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = window_of(data);
  w->shell->handle_message(*w, value, reply);
  return TRUE;
}

// ---- Window events --------------------------------------------------------------------------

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

// ---- File drags over the view ---------------------------------------------------------------
// WebKit's own handlers run after these, so the page still gets its HTML drag events.

bool is_internal(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

void begin_if_new(GtkShell::Window& w, GdkDragContext* context) {
  if (w.drag.context != context) {
    if (w.drag.leave_timer) g_source_remove(w.drag.leave_timer);
    w.drag = {};
    w.drag.context = context;
  }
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
        if (w->drag.finished) return G_SOURCE_REMOVE;
        w->drag.finished = true;
        w->shell->dispatch_window_event(*w, DragLeft{});
        w->shell->emit_drag(*w, "leave", nullptr);
        return G_SOURCE_REMOVE;
      },
      w);
}

// Sizes of the window record are logical pixels of the content, which is the whole window here
// (no title bar of our own).
void apply_geometry(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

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
  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, scheme, serve_asset, this, nullptr);
  // Secure: the page needs a secure context (random UUIDs). CORS: module scripts with
  // crossorigin are fetched in CORS mode.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

GtkShell::~GtkShell() {
  for (auto& w : windows_) {
    if (w->drag.leave_timer) g_source_remove(w->drag.leave_timer);
    if (w->widget) {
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

Result<void> GtkShell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = config.label;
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
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
  }

  // One content manager per view, so a message names its view.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "parvela",
                                                                          nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::parvela",
                   G_CALLBACK(on_message), w.get());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                            content.get(), nullptr));
  if (!view) {
    gtk_widget_destroy(widget);
    return fail("could not create the web view of window " + config.label);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  w->view = view;
  w->widget = widget;

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), w.get());
  if (config.drag_drop_enabled) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), w.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), w.get());
  }
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), w.get());

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  std::string uri = std::string(local_origin) + config.page;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(widget);
    if (config.focus) gtk_window_present_with_time(window, server_time(widget));
  }
  windows_.push_back(std::move(w));
  return {};
}

void GtkShell::start_loop() {
  // Windows first, then the setup step, as the program relies on.
  for (const auto& config : context_.config.windows) {
    auto created = create_window(config);
    if (!created) {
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
  if (app_handle_factory_) app_handle_ = app_handle_factory_(*this);
  if (!app_handle_) return fail("no application handle");
  router_ = std::make_unique<IpcRouter>(*this, events_, *app_handle_, commands_);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->start_loop();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  if (start_failure_) return fail(*start_failure_);
  return exit_code_;
}

Result<void> GtkShell::request_exit(int code) {
  if (gtk_main_level() == 0) return fail("the event loop is not running");
  exit_code_ = code;
  gtk_main_quit();
  return {};
}

// ---- Windows --------------------------------------------------------------------------------

GtkShell::Window* GtkShell::find_window(std::string_view label) {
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
  Window* w = find_window(label);
  if (!w || !w->widget) return fail("window not found: " + std::string(label));
  return w;
}

std::optional<std::string> GtkShell::webview_window(std::string_view webview_label) const {
  for (const auto& w : windows_)
    if (w->webview_label == webview_label) return w->label;
  return std::nullopt;
}

std::vector<std::string> GtkShell::window_webviews(std::string_view window_label) const {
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
  if (button < 1 || button > 5 || !(state & (GDK_BUTTON1_MASK << (button - 1)))) return {};
  gint root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  w->dragged_press = w->last_press->time;
  gtk_window_begin_move_drag(GTK_WINDOW(w->widget), static_cast<gint>(button), root_x, root_y,
                             w->last_press->time);
  return {};
}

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
  for (auto& [id, handler] : std::vector(window.handlers)) handler(event);
}

// ---- Events into the page -------------------------------------------------------------------

Result<void> GtkShell::emit_to(const EventTarget& target, std::string_view event,
                               const Json& payload) {
  if (!is_valid_event_name(event))
    return fail("invalid event name " + std::string(event));
  for (const auto& delivery : events_.deliveries(event, target)) {
    const Window* w = nullptr;
    for (const auto& candidate : windows_)
      if (candidate->webview_label == delivery.webview_label) w = candidate.get();
    if (!w || !w->view) continue;
    Json record{{"event", std::string(event)}, {"id", delivery.handler_id}, {"payload", payload}};
    std::string script = "window.__PARVELA_BRIDGE__&&window.__PARVELA_BRIDGE__.deliver(" +
                         std::to_string(delivery.handler_id) + "," + to_json_text(record) + ")";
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

namespace {

// Answers the page once; a call dropped unanswered still gets an error, so no promise hangs.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() {
    if (!answered_) answer(fail("The call was dropped without an answer"));
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void answer(const Result<Json>& result) {
    if (answered_) return;
    answered_ = true;
    Json envelope = result ? Json{{"ok", true}, {"value", *result}}
                           : Json{{"ok", false}, {"error", result.error()}};
    std::string text = to_json_text(envelope);
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

}  // namespace

void GtkShell::handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(message));
  auto answer = [page_reply](Result<Json> result) { page_reply->answer(result); };

  GCharPtr text(jsc_value_to_json(message, 0));
  Result<Json> read = text ? parse_call_json(text.get()) : Json();
  if (!read) return answer(fail(read.error()));
  Json& parsed = *read;
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    answer(fail("A call must name its command"));
    return;
  }
  std::string name = parsed["cmd"].get<std::string>();
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();

  const char* uri = webkit_web_view_get_uri(window.view);
  CallOrigin origin{.local = is_local_page(uri),
                    .url = uri ? uri : "",
                    .window_label = window.label,
                    .webview_label = window.webview_label};
  router_->handle(std::move(name), CallBody(std::move(args)), origin, std::move(answer));
}

}  // namespace parvela::shell::gtk

namespace parvela {

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context) {
  g_set_prgname(context.config.identity.short_name.c_str());
  g_set_application_name(context.config.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("could not open the display");
  auto shell = std::make_unique<shell::gtk::GtkShell>(std::move(context), std::move(setup_),
                                          std::move(commands_), std::move(app_handle_));
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace parvela
