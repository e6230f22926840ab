// The tray: a StatusNotifierItem where a watcher runs (status_notifier.cpp), else the XEmbed icon
// of GtkStatusIcon on an X display, never both at once. GtkStatusIcon is deprecated in GTK 3 but
// remains the only GTK tray that reports which button went down or up; the program's left-click
// rule needs that.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/tray.h"

#include "platform/posix/glib_ptr.h"
#include "shell/gtk/status_notifier.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>

namespace parvela::shell {

namespace {

// A new widget's floating reference becomes ours.
template <class T>
GObjectPtr<T> adopt_floating(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

}  // namespace

struct TrayMenuItem::State {
  std::string id;
  std::string text;
  bool enabled = true;
  GObjectPtr<GtkWidget> widget;
};

struct TrayMenu::State {
  std::vector<TrayMenuItem> items;
  GObjectPtr<GtkWidget> menu;
};

TrayMenuItem::TrayMenuItem(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayMenuItem::TrayMenuItem(TrayMenuItem&&) noexcept = default;
TrayMenuItem& TrayMenuItem::operator=(TrayMenuItem&&) noexcept = default;
TrayMenuItem::~TrayMenuItem() = default;
TrayMenu::TrayMenu(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayMenu::TrayMenu(TrayMenu&&) noexcept = default;
TrayMenu& TrayMenu::operator=(TrayMenu&&) noexcept = default;
TrayMenu::~TrayMenu() = default;

namespace {

struct TrayIcon {
  std::string id;
  TrayIconSettings settings;
  TrayMenu menu;
  GObjectPtr<GdkPixbuf> picture;           // X displays only: GtkStatusIcon needs XEmbed
  GObjectPtr<GtkStatusIcon> status_icon;  // made when first wanted
  std::unique_ptr<gtk::StatusNotifierItem> notifier;  // where a session bus is
  unsigned pressed_while_open = 0;  // buttons pressed on the icon while the menu was open
};

void make_status_icon(TrayIcon& icon);

// The XEmbed icon stands in only where no StatusNotifier panel shows the item; while it is not
// yet known whether one does, it waits (not even made), so a panel that shows both kinds never
// shows two icons.
void show_one_icon(TrayIcon& icon) {
  if (!icon.picture) return;
  const bool notifier_covers = icon.notifier && (icon.notifier->deciding() || icon.notifier->shown());
  if (!notifier_covers && !icon.status_icon) make_status_icon(icon);
  if (icon.status_icon) gtk_status_icon_set_visible(icon.status_icon.get(), !notifier_covers);
}

bool is_x11_display(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

// The shell keeps every icon, its menu and its handlers until the program ends. Never destroyed:
// an exit from inside a menu handler must not tear down the menu it runs in.
std::vector<std::unique_ptr<TrayIcon>>& tray_icons() {
  static auto* icons = new std::vector<std::unique_ptr<TrayIcon>>;
  return *icons;
}

std::string next_icon_id() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY: return MouseButton::left;
    case GDK_BUTTON_MIDDLE: return MouseButton::middle;
    case GDK_BUTTON_SECONDARY: return MouseButton::right;
    default: return std::nullopt;  // wheel and side buttons are no tray clicks
  }
}

TrayIconEvent event_base(const TrayIcon& icon, const GdkEventButton* event) {
  TrayIconEvent out;
  out.x = event->x_root;
  out.y = event->y_root;
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(icon.status_icon.get(), nullptr, &area, nullptr))
    out.bounds = {double(area.x), double(area.y), double(area.width), double(area.height)};
  out.id = icon.id;
  return out;
}

void report_press(TrayIcon& icon, const GdkEventButton* event) {
  const auto button = button_of(event->button);
  // A double click reaches us as a press, then a double press; a triple press is only more presses.
  if (button && (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)) {
    TrayIconEvent out = event_base(icon, event);
    out.kind = event->type == GDK_BUTTON_PRESS ? TrayIconEvent::Kind::click : TrayIconEvent::Kind::double_click;
    out.button = *button;
    out.state = MouseButtonState::down;
    if (icon.settings.on_icon_event) icon.settings.on_icon_event(out);
  }
}

void report_release(TrayIcon& icon, GdkEventButton* event) {
  const auto button = button_of(event->button);
  if (!button) return;
  TrayIconEvent out = event_base(icon, event);
  out.kind = TrayIconEvent::Kind::click;
  out.button = *button;
  out.state = MouseButtonState::up;
  // The handler may present the main window; the menu still opens afterwards, at the pointer.
  if (icon.settings.on_icon_event) icon.settings.on_icon_event(out);
  const bool menu = (*button == MouseButton::left && icon.settings.menu_on_left_click) ||
                    (*button == MouseButton::right && icon.settings.menu_on_right_click);
  // Popped up here, inside the handler: a popup delayed past this event closes at once. A menu
  // still open from an earlier click moves to this one's pointer (popped down first, it would
  // close for good under the release of the click that asks for it).
  if (menu) gtk_menu_popup_at_pointer(GTK_MENU(icon.menu.state().menu.get()), reinterpret_cast<GdkEvent*>(event));
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  report_press(*static_cast<TrayIcon*>(data), event);
  return TRUE;  // no built-in "activate" or "popup-menu": the menu opens on the release below
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  report_release(*static_cast<TrayIcon*>(data), event);
  return TRUE;
}

bool contains(const GdkRectangle& area, double x, double y) {
  return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

// While the menu is open it holds the pointer, so a click on the icon reaches the menu, which
// would only close. A click over the icon (and not over the menu itself) is the icon's.
bool is_icon_click(TrayIcon& icon, const GdkEventButton* event) {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon.status_icon.get(), nullptr, &area, nullptr) ||
      !contains(area, event->x_root, event->y_root))
    return false;
  GtkWidget* popup = gtk_widget_get_toplevel(icon.menu.state().menu.get());
  GdkWindow* popup_window = popup ? gtk_widget_get_window(popup) : nullptr;
  if (!popup_window || !gdk_window_is_visible(popup_window)) return true;
  GdkRectangle menu_area{};
  gdk_window_get_frame_extents(popup_window, &menu_area);
  return !contains(menu_area, event->x_root, event->y_root);
}

// Runs before the menu's own handler. A release belongs to the icon when its press did.
gboolean on_menu_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& icon = *static_cast<TrayIcon*>(data);
  if (!button_of(event->button) || !is_icon_click(icon, event)) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) icon.pressed_while_open |= 1u << event->button;
  report_press(icon, event);
  return TRUE;
}

gboolean on_menu_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& icon = *static_cast<TrayIcon*>(data);
  const unsigned bit = event->button < 32 ? 1u << event->button : 0;
  if (!(icon.pressed_while_open & bit)) return FALSE;
  icon.pressed_while_open &= ~bit;
  report_release(icon, event);
  return TRUE;
}

void on_menu_hide(GtkWidget*, gpointer data) { static_cast<TrayIcon*>(data)->pressed_while_open = 0; }

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto& icon = *static_cast<TrayIcon*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "parvela-tray-item-id"));
  if (id && icon.settings.on_menu_event) icon.settings.on_menu_event(TrayMenuEvent{id});
}

void make_status_icon(TrayIcon& icon) {
  GtkStatusIcon* status_icon = gtk_status_icon_new_from_pixbuf(icon.picture.get());
  if (!status_icon) return;
  icon.status_icon.reset(status_icon);
  gtk_status_icon_set_tooltip_text(status_icon, icon.settings.tooltip.c_str());
  gtk_status_icon_set_title(status_icon, icon.settings.tooltip.c_str());
  for (auto& entry : icon.menu.state().items)
    g_signal_connect(entry.state().widget.get(), "activate", G_CALLBACK(on_item_activate), &icon);
  g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_button_press), &icon);
  g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button_release), &icon);
  GtkWidget* menu_widget = icon.menu.state().menu.get();
  g_signal_connect(menu_widget, "button-press-event", G_CALLBACK(on_menu_button_press), &icon);
  g_signal_connect(menu_widget, "button-release-event", G_CALLBACK(on_menu_button_release), &icon);
  g_signal_connect(menu_widget, "hide", G_CALLBACK(on_menu_hide), &icon);
}

}  // namespace

Result<TrayMenuItem> create_tray_menu_item(const TrayMenuItemSettings& settings) {
  if (settings.id.empty()) return fail("tray menu item without an id");
  GtkWidget* widget = gtk_menu_item_new_with_label(settings.text.c_str());
  if (!widget) return fail("could not create the tray menu item \"" + settings.id + "\"");
  auto state = std::make_unique<TrayMenuItem::State>();
  state->id = settings.id;
  state->text = settings.text;
  state->enabled = settings.enabled;
  state->widget = adopt_floating(widget);
  g_object_set_data_full(G_OBJECT(widget), "parvela-tray-item-id", g_strdup(settings.id.c_str()), g_free);
  gtk_widget_set_sensitive(widget, settings.enabled);
  gtk_widget_show(widget);
  return TrayMenuItem(std::move(state));
}

Result<TrayMenu> create_tray_menu(std::vector<TrayMenuItem> items) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fail("could not create the tray menu");
  auto state = std::make_unique<TrayMenu::State>();
  state->menu = adopt_floating(menu);
  for (auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item.state().widget.get());
  state->items = std::move(items);
  return TrayMenu(std::move(state));
}

Result<std::string> build_tray_icon(TrayIconSettings settings, TrayMenu menu) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("could not create the tray icon: no display");
  if (settings.width <= 0 || settings.height <= 0 ||
      settings.rgba.size() != std::size_t(settings.width) * std::size_t(settings.height) * 4)
    return fail("could not create the tray icon: the picture is not " + std::to_string(settings.width) + " x " +
                std::to_string(settings.height) + " RGBA");

  auto icon = std::make_unique<TrayIcon>(TrayIcon{next_icon_id(), std::move(settings), std::move(menu), {}, {}, {}});
  TrayIcon* raw = icon.get();

  // The StatusNotifierItem, on X11 and on Wayland alike, wherever a session bus is.
  gtk::StatusNotifierSettings item;
  item.icon_id = icon->id;
  item.app_id = g_get_prgname() ? g_get_prgname() : "parvela";
  item.tooltip = icon->settings.tooltip;
  item.rgba = icon->settings.rgba;
  item.width = icon->settings.width;
  item.height = icon->settings.height;
  for (auto& entry : icon->menu.state().items)
    item.menu.push_back({entry.state().id, entry.state().text, entry.state().enabled});
  item.on_icon_event = [raw](const TrayIconEvent& event) {
    if (raw->settings.on_icon_event) raw->settings.on_icon_event(event);
  };
  item.on_menu_event = [raw](const TrayMenuEvent& event) {
    if (raw->settings.on_menu_event) raw->settings.on_menu_event(event);
  };
  item.on_shown_changed = [raw] { show_one_icon(*raw); };
  auto notifier = gtk::StatusNotifierItem::start(std::move(item));
  if (notifier) icon->notifier = std::move(*notifier);

  // The XEmbed icon, on an X display only (on Wayland GtkStatusIcon goes nowhere).
  if (is_x11_display(display)) {
    // The picture is constant data of the program: wrapped, never copied or drawn.
    std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new_static(icon->settings.rgba.data(), icon->settings.rgba.size()));
    icon->picture.reset(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon->settings.width,
                                                  icon->settings.height, icon->settings.width * 4));
    if (!icon->picture) return fail("could not create the tray icon: the picture was refused");
    show_one_icon(*icon);
  } else if (!icon->notifier) {
    return fail("could not create the tray icon: " + notifier.error());
  }

  // The clean-up at exit, also when "Exit" ends the process without the loop.
  static const bool flush_at_exit = std::atexit([] {
    for (auto& each : tray_icons())
      if (each->notifier) each->notifier->flush();
  }) == 0;
  (void)flush_at_exit;

  std::string id = icon->id;
  tray_icons().push_back(std::move(icon));
  return id;
}

bool tray_icon_shown() {
  for (const auto& icon : tray_icons()) {
    if (icon->notifier && icon->notifier->shown()) return true;
    if (icon->status_icon && gtk_status_icon_is_embedded(icon->status_icon.get())) return true;
  }
  return false;
}

}  // namespace parvela::shell
