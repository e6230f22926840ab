/*
 * Puts one tray icon on the session bus as a StatusNotifierItem: an exported object that answers
 * property reads and click methods, a libdbusmenu menu, a bus name of its own, and a registration
 * with the watcher. start builds all of it once; after that, bus callbacks change one shared State
 * through update, which calls on_shown_changed whenever shown() or deciding flips.
 * register_with_watcher goes ahead only once the name is owned and the watcher is present, so
 * whichever of those two events comes second sends it. Each asynchronous call carries the
 * generation it was sent in, so answers meant for a watcher that has since gone are dropped.
 */
#include "shell/gtk/status_notifier.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <utility>

#include "platform/posix/glib_ptr.h"

namespace parvela::shell::gtk {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// The interface's introspection data; start registers only its first interface. Every property is
// read-only, which is why the vtable has no setter.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Lets a unique_ptr release the parsed node info.
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// A floating, empty a(iiay); it is consumed by the variant or reply it is placed in.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The item's picture is ARGB32 in network byte order, one (width, height, bytes) per size.
GVariant* pixmaps_of(std::span<const std::uint8_t> rgba, int width, int height) {
  // Moves each pixel's alpha byte to the front: the bytes R,G,B,A = 10,20,30,255 become
  // 255,10,20,30. The loop only handles whole four-byte pixels.
  auto* argb = static_cast<std::uint8_t*>(g_malloc(rgba.size()));
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  // The variant takes over argb and frees it with g_free when the variant itself is freed.
  GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, argb, rgba.size(), TRUE, g_free, argb);
  // The @ay slot consumes the floating bytes variant.
  GVariant* pixmap = g_variant_new("(ii@ay)", width, height, bytes);
  // The array consumes the floating pixmap, and ref_sink turns the result into a strong reference
  // for State::pixmaps to own.
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1));
}

}  // namespace

// Everything the item owns, shared with every bus callback through a plain pointer. Its address
// stays the same because only the unique_ptr that holds it is ever moved.
struct StatusNotifierItem::State {
  StatusNotifierSettings settings;
  std::string bus_name;  // org.kde.StatusNotifierItem-<pid>-<counter>
  GObjectPtr<GDBusConnection> connection;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node;
  GVariantPtr pixmaps;
  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  // Ids that the destructor undoes; zero means the step never happened.
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  guint host_signals[2] = {0, 0};

  bool name_owned = false;
  // This stays true once set, because the name is owned with DO_NOT_QUEUE.
  bool name_lost = false;  // never to be had again (nothing queues for it)
  bool watcher_present = false;
  bool registered = false;
  bool host_present = false;
  // Until the watcher's presence is known, and while a registration is on its way.
  bool deciding = true;
  // Bumped whenever the watcher comes or goes, so the answer of a watcher that is gone is not
  // taken for the new one's.
  unsigned generation = 0;

  bool shown() const { return registered && host_present; }

  // Runs `change`, then tells the tray when what it shows may have to change.
  template <class F>
  void update(F&& change) {
    // Both values are taken before the change so they can be compared with the ones after it. For
    // example, when a watcher that showed the item vanishes, was_shown is true, shown() becomes
    // false, and the callback runs.
    const bool was_shown = shown(), was_deciding = deciding;
    change();
    if ((was_shown != shown() || was_deciding != deciding) && settings.on_shown_changed)
      settings.on_shown_changed();
  }

  void report(TrayIconEvent::Kind kind, MouseButton button, int x, int y) {
    TrayIconEvent event;
    event.kind = kind;
    event.button = button;
    event.state = MouseButtonState::up;
    event.x = x;
    event.y = y;
    // The icon id lets the receiver tell this icon apart from others.
    event.id = settings.icon_id;
    if (settings.on_icon_event) settings.on_icon_event(event);
  }

  void register_with_watcher();
  void read_host_present();
};

namespace {

// The state lives until the program ends (the shell never drops a tray icon), so the callbacks
// below may hold it by plain pointer.
StatusNotifierItem::State& state_of(gpointer data) { return *static_cast<StatusNotifierItem::State*>(data); }

// Both Title and ToolTip come from settings.tooltip. A name outside this list gets an
// UnknownProperty error instead of a value.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
  auto& s = state_of(data);
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(s.settings.app_id.c_str());
  if (property == "Title") return g_variant_new_string(s.settings.tooltip.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  // An extra reference is handed out, because State keeps its own reference to the same pixmaps
  // for later reads.
  if (property == "IconPixmap") return g_variant_ref(s.pixmaps.get());
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
  if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
      property == "AttentionIconName" || property == "AttentionMovieName")
    return g_variant_new_string("");
  if (property == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s.settings.tooltip.c_str(), "");
  }
  // Not a menu only: a left click is Activate, which shows the window; the panel opens the
  // exported menu on a right click.
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(menu_path);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Scroll is accepted and answered but does nothing. The coordinates are only read for the three
// click methods, whose signature is (ii).
void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& s = state_of(data);
  const std::string_view name = method;
  gint32 x = 0, y = 0;
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu")
    g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: the handler may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The panel reports the click itself, once the button is up: each is the icon's release of
  // that button. The menu of a right click is the panel's own drawing of the exported one.
  if (name == "Activate") s.report(TrayIconEvent::Kind::click, MouseButton::left, x, y);
  // The panel's secondary activation is reported as a middle click.
  if (name == "SecondaryActivate") s.report(TrayIconEvent::Kind::click, MouseButton::middle, x, y);
  if (name == "ContextMenu") s.report(TrayIconEvent::Kind::click, MouseButton::right, x, y);
}

// No set_property entry, since every property is read-only.
const GDBusInterfaceVTable item_vtable = {call_method, get_property, nullptr, {}};

// Allocated once per call and freed by the reply handler's unique_ptr. generation is a copy taken
// when the call is sent.
struct Reply {
  StatusNotifierItem::State* state;
  unsigned generation;
};

// A failed registration leaves registered and deciding both false. That is the combination in
// which tray.cpp falls back to its XEmbed icon.
void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  GErrorPtr failure(error);
  auto& s = *reply->state;
  // The watcher changed while this call was on its way, so the answer is not about the current
  // watcher.
  if (reply->generation != s.generation) return;
  s.update([&] {
    s.registered = answer != nullptr;
    // Shown until the watcher says otherwise: a watcher that cannot tell counts as showing it.
    s.host_present = s.registered;
    s.deciding = false;
  });
  // The optimistic host_present is then corrected by the watcher's own property.
  if (s.registered) s.read_host_present();
}

// A failed Get, or a value that is not a boolean, leaves host_present as it was, which is true
// right after a registration.
void on_host_present(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  GErrorPtr failure(error);
  auto& s = *reply->state;
  if (reply->generation != s.generation || !answer) return;
  GVariant* boxed = nullptr;
  // (v) unwraps the property; boxed is a new reference, and value now owns it.
  g_variant_get(answer.get(), "(v)", &boxed);
  GVariantPtr value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return;
  s.update([&] { s.host_present = g_variant_get_boolean(value.get()); });
}

// Both host signals lead to a fresh read rather than being taken at their word. They are ignored
// until the item is registered.
void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                    gpointer data) {
  auto& s = state_of(data);
  if (s.registered) s.read_host_present();
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto& s = state_of(data);
  s.update([&] {
    s.name_owned = true;
    // A registration is about to go out, so the answer is pending again; with no watcher there is
    // nothing to wait for.
    if (s.watcher_present) s.deciding = true;
  });
  s.register_with_watcher();
}

// The name is the item's address at the watcher: without it nothing can be registered.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto& s = state_of(data);
  s.update([&] {
    s.name_owned = false;
    s.name_lost = true;
    s.registered = false;
    s.deciding = false;
    // Any registration reply still on its way is now stale.
    ++s.generation;
  });
}

// A new watcher knows nothing of earlier registrations, so the item registers again. If the name
// is not yet owned, on_name_acquired sends the registration later.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& s = state_of(data);
  s.update([&] {
    s.watcher_present = true;
    s.registered = false;
    // With the name lost, no registration can ever follow, so nothing is pending.
    s.deciding = !s.name_lost;  // a registration follows once the name is ours
    ++s.generation;
  });
  s.register_with_watcher();
}

// Also the first word at start when no watcher runs.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& s = state_of(data);
  s.update([&] {
    s.watcher_present = false;
    s.registered = false;
    s.host_present = false;
    s.deciding = false;
    ++s.generation;
  });
}

// The id was attached in start; an item without one produces no event.
void on_menu_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto& s = state_of(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "parvela-tray-item-id"));
  if (id && s.settings.on_menu_event) s.settings.on_menu_event(TrayMenuEvent{id});
}

}  // namespace

void StatusNotifierItem::State::register_with_watcher() {
  // This guard makes the second caller harmless, whether that is on_name_acquired or
  // on_watcher_appeared.
  if (!name_owned || !watcher_present || registered) return;
  // No auto-start: a watcher is only ever asked once it runs.
  g_dbus_connection_call(connection.get(), watcher_name, watcher_path, watcher_interface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_registered,
                         new Reply{this, generation});
}

// Reads the watcher's IsStatusNotifierHostRegistered through Properties.Get; the expected reply
// type (v) is checked by GDBus.
void StatusNotifierItem::State::read_host_present() {
  g_dbus_connection_call(connection.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_host_present,
                         new Reply{this, generation});
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The watch and the name owner are stopped first, so no callback reaches the State while it is
// being torn down. The connection, the menu server and the node are released afterwards by the
// members' own destructors.
StatusNotifierItem::~StatusNotifierItem() {
  State& s = *state_;
  if (s.watch_id) g_bus_unwatch_name(s.watch_id);
  if (s.owner_id) g_bus_unown_name(s.owner_id);
  for (guint id : s.host_signals)
    if (id) g_dbus_connection_signal_unsubscribe(s.connection.get(), id);
  if (s.object_id) g_dbus_connection_unregister_object(s.connection.get(), s.object_id);
}

bool StatusNotifierItem::shown() const { return state_->shown(); }
bool StatusNotifierItem::deciding() const { return state_->deciding; }

// Blocks until everything queued on the connection has been written.
void StatusNotifierItem::flush() { g_dbus_connection_flush_sync(state_->connection.get(), nullptr, nullptr); }

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(StatusNotifierSettings settings) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.settings = std::move(settings);
  // With the pid 4321 and the counter 0, the name is org.kde.StatusNotifierItem-4321-0.
  s.bus_name = "org.kde.StatusNotifierItem-" + s.settings.icon_id;

  GError* error = nullptr;
  s.connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!s.connection) {
    GErrorPtr failure(error);
    return fail(std::string("no session bus: ") + (failure ? failure->message : "unknown"));
  }
  s.node.reset(g_dbus_node_info_new_for_xml(item_xml, &error));
  if (!s.node) {
    GErrorPtr failure(error);
    return fail(std::string("the item's interface: ") + (failure ? failure->message : "unknown"));
  }
  // Built once; every later IconPixmap read hands out this same value.
  s.pixmaps.reset(pixmaps_of(s.settings.rgba, s.settings.width, s.settings.height));

  // The menu: one exported item per entry, under a root that the panel never shows.
  s.menu_root.reset(dbusmenu_menuitem_new());
  // If any item fails, the early return frees the State, and the GObjectPtr members release the
  // items made before it.
  for (const auto& entry : s.settings.menu) {
    GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
    if (!item) return fail("could not create the menu item \"" + entry.id + "\" of the status notifier");
    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    g_object_set_data_full(G_OBJECT(item.get()), "parvela-tray-item-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item_activated), &s);
    dbusmenu_menuitem_child_append(s.menu_root.get(), item.get());
  }
  s.menu_server.reset(dbusmenu_server_new(menu_path));
  if (!s.menu_server) return fail("could not export the menu of the status notifier");
  dbusmenu_server_set_root(s.menu_server.get(), s.menu_root.get());

  // The object is exported before the name is requested, so it is already there when the watcher
  // looks it up at the name.
  s.object_id = g_dbus_connection_register_object(s.connection.get(), item_path, s.node->interfaces[0],
                                                  &item_vtable, &s, nullptr, &error);
  if (!s.object_id) {
    GErrorPtr failure(error);
    return fail(std::string("could not put the status notifier on the bus: ") +
                (failure ? failure->message : "unknown"));
  }
  // The first subscription is for hosts coming, the second for hosts going; both lead to
  // on_host_signal.
  for (int i = 0; i < 2; ++i)
    s.host_signals[i] = g_dbus_connection_signal_subscribe(
        s.connection.get(), watcher_name, watcher_interface,
        i == 0 ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, &s, nullptr);
  // If another owner already holds the name, on_name_lost follows and the item is never
  // registered.
  s.owner_id = g_bus_own_name_on_connection(s.connection.get(), s.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            on_name_acquired, on_name_lost, &s, nullptr);
  // At start GDBus calls one of the two handlers, which is what first settles deciding.
  s.watch_id = g_bus_watch_name_on_connection(s.connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_watcher_appeared, on_watcher_vanished, &s, nullptr);
  // The callbacks keep &s, which is still valid: moving the unique_ptr into the item does not move
  // the State it points to.
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

}  // namespace parvela::shell::gtk
