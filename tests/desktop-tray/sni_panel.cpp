// A small StatusNotifier panel for the tray tests, on the session bus of the test: the watcher
// that items register with, and the host's side that reads an item, clicks it and chooses from
// its exported menu.
//
//   sni-panel watch [--no-host]     owns org.kde.StatusNotifierWatcher until TERM; prints
//                                   "watching", then "registered SERVICE PATH" and
//                                   "unregistered SERVICE PATH" lines
//   sni-panel show SERVICE PATH [ICON.pam]
//                                   the item's properties as NAME=VALUE lines, its menu as
//                                   "item ID ENABLED LABEL" lines; the first picture into ICON.pam
//   sni-panel activate SERVICE PATH X Y   a left click, as a panel reports it
//   sni-panel choose SERVICE PATH LABEL   chooses the menu item with that label
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Introspection data for the watcher; watch() registers its only interface at
// /StatusNotifierWatcher, the vtable answers its methods and properties, and emit() sends the
// registration signals with the item's "SERVICE PATH" key as their argument.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Each failure writes one line to stderr and ends the process with status 1; the error's message
// follows a colon only when an error is given, as in "sni-panel: no session bus: MESSAGE". Being
// noreturn lets choose() end without a return.
[[noreturn]] void die(const std::string& what, GError* error = nullptr) {
  std::fprintf(stderr, "sni-panel: %s%s%s\n", what.c_str(), error ? ": " : "", error ? error->message : "");
  std::exit(1);
}

// Each command works over the session bus of the test; without one the program stops at once.
GDBusConnection* session() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) die("no session bus", error);
  return bus;
}

// ---- watch ------------------------------------------------------------------------------------

struct Watcher {
  GDBusConnection* bus = nullptr;
  // Answers IsStatusNotifierHostRegistered; "--no-host" sets it false, so an item can be tried
  // against a watcher that reports no host.
  bool host = true;
  struct Item {
    std::string service, path;
    // The id of the name watch that reports when the item's service leaves the bus; it is removed
    // together with the item.
    guint watch = 0;
  };
  // Keyed by service and path together, so one connection may register several paths, for example
  // ":1.7 /StatusNotifierItem" and ":1.7 /other".
  std::map<std::string, Item> items;  // by "SERVICE PATH"
};

// A null destination broadcasts the signal from the watcher's own path and interface; the floating
// args variant is consumed by the call.
void emit(Watcher& w, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(w.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                args, nullptr);
}

// One service may hold several items, so the whole map is walked and every item under the vanished
// name goes, each with its own line, signal and name watch.
void on_item_vanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  for (auto it = w.items.begin(); it != w.items.end();) {
    if (it->second.service != name) {
      ++it;
      continue;
    }
    std::printf("unregistered %s %s\n", it->second.service.c_str(), it->second.path.c_str());
    std::fflush(stdout);
    emit(w, "StatusNotifierItemUnregistered", g_variant_new("(s)", it->first.c_str()));
    g_bus_unwatch_name(it->second.watch);
    // erase returns the next iterator, so the loop advances whether or not it removed the entry.
    it = w.items.erase(it);
  }
}

// Only RegisterStatusNotifierItem changes state; RegisterStatusNotifierHost gets the same empty
// reply. Both take a single string, so one "(&s)" read serves them, borrowing the string from
// parameters.
void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s)", &text);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // As the panels do: a path means the caller's own connection, a name its /StatusNotifierItem.
    Watcher::Item item;
    // Sender ":1.7" passing "/StatusNotifierItem/app" gives service ":1.7" with that path; passing
    // "a.b.Item" gives service "a.b.Item" with path "/StatusNotifierItem".
    item.service = text[0] == '/' ? sender : text;
    item.path = text[0] == '/' ? text : "/StatusNotifierItem";
    const std::string key = item.service + " " + item.path;
    // A repeated registration of the same key adds no second watch, line or signal.
    if (!w.items.count(key)) {
      item.watch = g_bus_watch_name_on_connection(w.bus, item.service.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  nullptr, on_item_vanished, &w, nullptr);
      w.items[key] = item;
      std::printf("registered %s %s\n", item.service.c_str(), item.path.c_str());
      std::fflush(stdout);
      emit(w, "StatusNotifierItemRegistered", g_variant_new("(s)", key.c_str()));
    }
  }
  // Every call gets an empty reply, repeated registrations included.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Anything but the two scalar properties falls through to RegisteredStatusNotifierItems: the keys
// in the map's sorted order.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(w.host);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& [key, item] : w.items) g_variant_builder_add(&builder, "s", key.c_str());
  return g_variant_builder_end(&builder);
}

// The object is registered before the name is requested, so a client that sees the name can
// already call it. Runs until SIGTERM, then returns 0.
int watch(bool host) {
  Watcher w;
  w.host = host;
  w.bus = session();
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, &error);
  if (!node) die("watcher interface", error);
  // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
  static const GDBusInterfaceVTable vtable = {watcher_call, watcher_property, nullptr, {}};
  if (!g_dbus_connection_register_object(w.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &w, nullptr,
                                         &error))
    die("watcher object", error);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // DO_NOT_QUEUE makes a name already held by another watcher end in the lost-name callback, which
  // stops the program instead of waiting in line.
  g_bus_own_name_on_connection(
      w.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("watching\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { die("the watcher's name is taken"); }, nullptr, nullptr);
  // TERM is taken inside the main loop, so the loop ends and the process leaves through watch()
  // with status 0 rather than being killed by the signal.
  g_unix_signal_add(SIGTERM, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}

// ---- the host's side --------------------------------------------------------------------------

GVariant* call(GDBusConnection* bus, const char* service, const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
  // Synchronous with a 20000 ms timeout; NO_AUTO_START makes an absent service fail instead of
  // being started. When reply_type is given, GDBus checks the reply against it. Any error stops
  // the program, naming interface and method; the caller frees the reply.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 20000, nullptr, &error);
  if (!reply) die(std::string(interface) + "." + method, error);
  return reply;
}

// One property of the item interface through Properties.Get, unwrapped from its "(v)" reply; the
// caller frees the value.
GVariant* property(GDBusConnection* bus, const char* service, const char* path, const char* name) {
  GVariant* reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

struct MenuItem {
  gint32 id;
  std::string label;
  bool enabled;
};

// The top level of the exported menu, as a panel lays it out.
std::vector<MenuItem> menu_of(GDBusConnection* bus, const char* service, const char* menu_path) {
  // GetLayout from the root (id 0), to any depth (-1), with an empty name list, which asks for all
  // properties.
  const gchar* none[] = {nullptr};
  GVariant* reply = call(bus, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  guint32 revision = 0;
  gint32 root_id = 0;
  GVariant* root_props = nullptr;
  GVariantIter* children = nullptr;
  // The root's properties are taken as a variant only so they can be freed; its children arrive as
  // variants to iterate.
  g_variant_get(reply, "(u(i@a{sv}av))", &revision, &root_id, &root_props, &children);
  std::vector<MenuItem> items;
  GVariant* child = nullptr;
  // Only the root's direct children become items; each child's own children are freed unread.
  while (g_variant_iter_next(children, "v", &child)) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariantIter* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, &grandchildren);
    MenuItem item{id, "", true};
    const gchar* label = nullptr;
    gboolean enabled = TRUE;
    // A child without "label" keeps an empty label, and one without "enabled" counts as enabled.
    if (g_variant_lookup(props, "label", "&s", &label)) item.label = label;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
    gboolean visible = TRUE;
    // A child is dropped only when it carries "visible" set to false.
    if (!g_variant_lookup(props, "visible", "b", &visible) || visible) items.push_back(item);
    g_variant_iter_free(grandchildren);
    g_variant_unref(props);
    g_variant_unref(child);
  }
  g_variant_iter_free(children);
  g_variant_unref(root_props);
  g_variant_unref(reply);
  return items;
}

// The item's Menu property is an object path, read out with g_variant_get_string.
std::string menu_path_of(GDBusConnection* bus, const char* service, const char* path) {
  GVariant* menu = property(bus, service, path, "Menu");
  std::string text = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
  return text;
}

// The first (width, height, ARGB bytes) of a picture, written as a PAM with straight RGBA.
void write_icon(GVariant* pixmaps, const char* file) {
  GVariantIter* iter = nullptr;
  g_variant_get(pixmaps, "a(iiay)", &iter);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  if (!g_variant_iter_next(iter, "(ii@ay)", &width, &height, &bytes)) die("the item has no picture");
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  // A 16 x 16 picture must bring 1024 bytes; any other count stops the program before the file is
  // opened.
  if (size != gsize(width) * gsize(height) * 4) die("the picture's size does not match its bytes");
  std::ofstream out(file, std::ios::binary);
  out << "P7\nWIDTH " << width << "\nHEIGHT " << height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (gsize i = 0; i < size; i += 4) {
    // Each pixel comes as A, R, G, B and is written as R, G, B, A: bytes FF 10 20 30 become 10 20
    // 30 FF.
    const char rgba[4] = {char(argb[i + 1]), char(argb[i + 2]), char(argb[i + 3]), char(argb[i])};
    out.write(rgba, 4);
  }
  if (!out) die(std::string("cannot write ") + file);
  g_variant_unref(bytes);
  g_variant_iter_free(iter);
}

// One GetAll call; strings, object paths and booleans print as NAME=VALUE, ToolTip as its title
// and text lines, IconPixmap as its list of sizes; other types print nothing. The menu's items
// follow.
int show(const char* service, const char* path, const char* icon_file) {
  GDBusConnection* bus = session();
  GVariant* reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  GVariant* all = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, all);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    const std::string key = name;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      std::printf("%s=%s\n", name, g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      std::printf("%s=%s\n", name, g_variant_get_boolean(value) ? "true" : "false");
    } else if (key == "ToolTip") {
      const gchar *icon = nullptr, *title = nullptr, *text = nullptr;
      GVariant* pixmaps = nullptr;
      g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, &pixmaps, &title, &text);
      std::printf("ToolTip=%s\nToolTipText=%s\n", title, text);
      g_variant_unref(pixmaps);
    } else if (key == "IconPixmap") {
      GVariantIter sizes;
      g_variant_iter_init(&sizes, value);
      gint32 width = 0, height = 0;
      GVariant* bytes = nullptr;
      std::string list;
      while (g_variant_iter_next(&sizes, "(ii@ay)", &width, &height, &bytes)) {
        // Two pictures of 16 and 32 pixels print as "IconPixmap=16x16 32x32".
        list += (list.empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height);
        g_variant_unref(bytes);
      }
      std::printf("IconPixmap=%s\n", list.c_str());
      // write_icon walks the same value again from its start and writes only its first picture.
      if (icon_file) write_icon(value, icon_file);
    }
    g_variant_unref(value);
  }
  g_variant_unref(all);
  g_variant_unref(reply);
  const std::string menu = menu_path_of(bus, service, path);
  for (const auto& item : menu_of(bus, service, menu.c_str()))
    std::printf("item %d %s %s\n", item.id, item.enabled ? "enabled" : "disabled", item.label.c_str());
  return 0;
}

// Activate carries the screen position a panel would report; its empty reply is freed at once.
int activate(const char* service, const char* path, int x, int y) {
  GDBusConnection* bus = session();
  g_variant_unref(call(bus, service, path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
                       nullptr));
  return 0;
}

// The first top-level item whose label matches exactly is the one chosen.
int choose(const char* service, const char* path, const char* label) {
  GDBusConnection* bus = session();
  const std::string menu = menu_path_of(bus, service, path);
  for (const auto& item : menu_of(bus, service, menu.c_str())) {
    if (item.label != label) continue;
    // A panel tells the menu that it is about to show it, then which item was clicked.
    g_variant_unref(call(bus, service, menu.c_str(), "com.canonical.dbusmenu", "AboutToShow",
                         g_variant_new("(i)", 0), nullptr));
    // Event carries the item id, "clicked", an int32 0 as data and a timestamp of 0.
    g_variant_unref(call(bus, service, menu.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr));
    return 0;
  }
  // No match stops the program with status 1.
  die(std::string("no menu item \"") + label + "\"");
}

}  // namespace

// An unknown command or a wrong argument count prints the usage line and exits with status 2.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // Any second argument other than "--no-host" is ignored.
  if (command == "watch") return watch(!(argc > 2 && std::string(argv[2]) == "--no-host"));
  if (command == "show" && (argc == 4 || argc == 5)) return show(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (command == "activate" && argc == 6) return activate(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (command == "choose" && argc == 5) return choose(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: sni-panel watch [--no-host] | show SERVICE PATH [ICON.pam] | "
                       "activate SERVICE PATH X Y | choose SERVICE PATH LABEL\n");
  return 2;
}
