#include "platform/posix/stand_ins.h"
#include "platform/filesystem.h"
#include "platform/posix/glib_ptr.h"
#include "platform/posix/user_dirs.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

namespace parvela::posix {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower_ascii(text.substr(0, prefix.size())) == prefix;
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// One entry of user-dirs.dirs (XDG_<key>_DIR); fallback when absent.
std::string xdg_user_dir(std::string_view key, const std::string& fallback) {
  auto folder = posix::xdg_user_dir("XDG_" + std::string(key) + "_DIR");
  return folder ? folder->string() : fallback;
}

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string message_of(const GErrorPtr& error) {
  return error ? error->message : "unknown error";
}

// The scheme of an address (RFC 3986: a letter, then letters, digits, "+", "-", "."), lower
// case; empty when the text has none.
std::string uri_scheme(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text.front())))
    return {};
  for (unsigned char c : text.substr(0, colon))
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  return lower_ascii(text.substr(0, colon));
}

using Command = std::vector<std::string>;

// The application this desktop opens a location with, found by GIO, and the location as it is
// handed to that application. The start is this application: what was checked is what runs.
struct Opening {
  GObjectPtr<GAppInfo> app;
  std::string uri;
};

// What runs instead of a start: an application GIO found, or a program of ours.
using StandIn = std::variant<Opening, Command>;

// What GIO says a location is (its content type, "inode/directory" for a folder); it reads the
// shared MIME database and, for a local file, the file's first bytes.
Result<std::string> content_type_of(GFile* file) {
  GError* raw_error = nullptr;
  GObjectPtr<GFileInfo> info(g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!info) return fail(message_of(error));
  const char* type = g_file_info_get_content_type(info.get());
  if (!type) return fail("GIO could not tell what the location is");
  return std::string(type);
}

// The default application for a content type, from the desktop database (mimeapps.list, the
// applications' .desktop files) that the file managers read too.
GObjectPtr<GAppInfo> default_for_type(const std::string& type, bool needs_uris) {
  return GObjectPtr<GAppInfo>(g_app_info_get_default_for_type(type.c_str(), needs_uris));
}

// A local file or folder, by its content type, so that a file no application opens fails here
// rather than after a start that could only show an error of its own.
Result<StandIn> open_local(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return fail(path + ": " + os_error_text(errno));
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  std::string type = PARVELA_TRY(content_type_of(file.get()));
  GObjectPtr<GAppInfo> app = default_for_type(type, false);
  if (!app)
    return fail(S_ISDIR(info.st_mode)
                    ? std::string("No application on this desktop opens folders")
                    : "No application on this desktop opens " + type + " files");
  GCharPtr uri(g_file_get_uri(file.get()));
  return StandIn(Opening{std::move(app), uri.get()});
}

Result<StandIn> open_folder(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return fail(folder + ": " + os_error_text(ENOENT));
  return open_local(folder);
}

// A web or mail address: the application for its scheme. Nothing is asked of the address itself
// (that would reach the network).
Result<StandIn> open_address(const std::string& address) {
  std::string scheme = uri_scheme(address);
  GObjectPtr<GAppInfo> app(scheme.empty() ? nullptr
                                          : g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  if (!app) return fail("No application on this desktop opens " + scheme + ": addresses");
  return StandIn(Opening{std::move(app), address});
}

// A place such as trash:/// that the desktop's GIO file system (gvfs) serves: the application
// for its scheme, else one that opens what gvfs says it is (a folder) and takes addresses.
// Nothing when neither (no gvfs here, or no such application).
std::optional<StandIn> open_served_place(const std::string& uri) {
  if (GObjectPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(uri_scheme(uri).c_str())); app)
    return StandIn(Opening{std::move(app), uri});
  GObjectPtr<GFile> place(g_file_new_for_uri(uri.c_str()));
  Result<std::string> type = content_type_of(place.get());
  if (!type) return std::nullopt;
  GObjectPtr<GAppInfo> app = default_for_type(*type, true);
  if (!app) return std::nullopt;
  return StandIn(Opening{std::move(app), uri});
}

// The trash's own folder of the freedesktop.org trash layout; made (private to the user) when
// nothing was ever trashed, so that an empty trash still opens.
std::string trash_files_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base = data_home && *data_home == '/'
                                   ? std::filesystem::path(data_home)
                                   : std::filesystem::path(home_folder()) / ".local/share";
  std::filesystem::path files = base / "Trash" / "files";
  std::error_code ignored;
  std::filesystem::create_directories(base, ignored);
  for (const auto& folder : {base / "Trash", files}) mkdir(folder.c_str(), 0700);
  return files.string();
}

// The folder a "shell:" name stands for; the three places without a folder are handled apart.
std::string shell_folder(const std::string& key) {
  std::string home = home_folder();
  if (key == "desktop") return xdg_user_dir("DESKTOP", home + "/Desktop");
  if (key == "downloads") return xdg_user_dir("DOWNLOAD", home);
  if (key == "personal") return xdg_user_dir("DOCUMENTS", home);
  if (key == "my pictures") return xdg_user_dir("PICTURES", home);
  return home;  // "profile" and every name without a place here
}

// The richer place where this desktop can show it, else a plain folder that always exists.
Result<StandIn> open_shell_location(std::string_view name) {
  std::string key = lower_ascii(name);
  if (key == "recyclebinfolder") {
    if (auto place = open_served_place("trash:///")) return std::move(*place);
    return open_folder(trash_files_folder());
  }
  if (key == "mycomputerfolder") {
    if (auto place = open_served_place("computer:///")) return std::move(*place);
    return open_folder("/");
  }
  if (key == "networkplacesfolder") {
    if (auto place = open_served_place("network:///")) return std::move(*place);
    return fail("No application on this desktop opens network: addresses");
  }
  return open_folder(shell_folder(key));
}

// The settings programs in the order tried, each with the desktops (as XDG_CURRENT_DESKTOP names
// them) whose own it is.
struct SettingsProgram {
  std::string_view name;
  std::array<std::string_view, 2> desktops;
};
constexpr std::array<SettingsProgram, 7> settings_programs = {{
    {"gnome-control-center", {"gnome", ""}},
    {"systemsettings", {"kde", ""}},
    {"systemsettings5", {"kde", ""}},
    {"xfce4-settings-manager", {"xfce", ""}},
    {"mate-control-center", {"mate", ""}},
    {"cinnamon-settings", {"x-cinnamon", "cinnamon"}},
    {"lxqt-config", {"lxqt", ""}},
}};

// The current desktop's own settings program first (XDG_CURRENT_DESKTOP lists its names, most
// particular first), then the list: with two desktops installed, the one the user runs is the
// one whose settings open.
Result<StandIn> open_settings() {
  std::vector<std::string_view> order;
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  for (std::string_view names = current ? current : ""; !names.empty();) {
    size_t colon = names.find(':');
    std::string desktop = lower_ascii(names.substr(0, colon));
    names = colon == std::string_view::npos ? std::string_view() : names.substr(colon + 1);
    for (const SettingsProgram& program : settings_programs)
      if (!desktop.empty() && std::find(program.desktops.begin(), program.desktops.end(), desktop) !=
                                  program.desktops.end())
        order.push_back(program.name);
  }
  for (const SettingsProgram& program : settings_programs) order.push_back(program.name);
  for (std::string_view name : order)
    if (!find_on_path(name).empty()) return StandIn(Command{std::string(name)});
  std::string names;
  for (const SettingsProgram& program : settings_programs)
    names += (names.empty() ? "" : ", ") + std::string(program.name);
  return fail("No settings program is installed (looked for " + names + ")");
}

// A GVariant text literal of a string, for gdbus.
std::string variant_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";

// Whether the session bus has a file manager service, running or startable. A connection of its
// own: the shared one would end the program if the bus went away.
bool file_manager_on_bus() {
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!address) return false;
  GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!bus) return false;
  auto ask = [&](const char* method, GVariant* parameters, const char* reply_type) {
    return GVariantPtr(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  };
  gboolean found = FALSE;  // GLib writes a gboolean (4 bytes), never a bool
  if (GVariantPtr owned = ask("NameHasOwner", g_variant_new("(s)", file_manager_name), "(b)"))
    g_variant_get(owned.get(), "(b)", &found);
  if (!found) {
    if (GVariantPtr names = ask("ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* raw_iter = nullptr;
      g_variant_get(names.get(), "(as)", &raw_iter);
      GVariantIterPtr iter(raw_iter);
      for (const gchar* name; !found && g_variant_iter_next(iter.get(), "&s", &name);)
        found = g_strcmp0(name, file_manager_name) == 0;
    }
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return found;
}

// Reveal: ask the file manager to show the item selected; where the call fails, the folder
// application found for the folder holding it opens that folder. The script receives its values
// as positional parameters, never as script text: $1 the items, $2 the folder, $3 the folder
// application's .desktop file (empty: none), $4 the startup id.
constexpr const char* reveal_script =
    "gdbus call --session --timeout 10 --dest org.freedesktop.FileManager1"
    " --object-path /org/freedesktop/FileManager1"
    " --method org.freedesktop.FileManager1.ShowItems \"$1\" \"$4\" >/dev/null 2>&1"
    " || { [ -n \"$3\" ] && exec gio launch \"$3\" \"$2\"; }";

// The .desktop file gio launch can start again, when the folder's application has one.
std::string desktop_file_of(const Result<StandIn>& folder) {
  if (!folder) return {};
  const auto* opening = std::get_if<Opening>(&*folder);
  if (!opening || !G_IS_DESKTOP_APP_INFO(opening->app.get()) || find_on_path("gio").empty())
    return {};
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(opening->app.get()));
  return file ? file : "";
}

// The startup id is not known yet: the script's last parameter is filled in last.
Result<StandIn> reveal(const std::string& path_text) {
  std::filesystem::path path =
      std::filesystem::absolute(without_trailing_slashes(path_text)).lexically_normal();
  std::string item = without_trailing_slashes(path.string());
  std::string parent = std::filesystem::path(item).parent_path().string();
  if (parent.empty()) parent = "/";
  Result<StandIn> folder = open_folder(parent);
  if (!find_on_path("gdbus").empty() && file_manager_on_bus())
    return StandIn(Command{"sh", "-c", reveal_script, "parvela-reveal",
                           "[" + variant_string(file_uri(item)) + "]", parent,
                           desktop_file_of(folder)});
  return folder;
}

bool is_reveal(const Command& command) {
  return command.size() == 7 && command[0] == "sh" && command[3] == "parvela-reveal";
}

Result<StandIn> stand_in_for(const ProgramStart& start) {
  const std::string program = lower_ascii(start.program);
  const std::vector<std::string>& args = start.arguments;
  if (program == "explorer.exe") {
    if (args.empty()) return open_folder(home_folder());
    const std::string& arg = args.front();
    if (starts_with_nocase(arg, "/select,")) return reveal(arg.substr(8));
    if (starts_with_nocase(arg, "shell:")) return open_shell_location(std::string_view(arg).substr(6));
    return open_folder(arg);
  }
  if (program == "rundll32.exe" && args.size() == 2 &&
      lower_ascii(args[0]) == "url.dll,fileprotocolhandler") {
    const std::string& target = args[1];
    if (starts_with_nocase(target, "ms-settings:")) return open_settings();
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) return open_local(target);
    if (uri_scheme(target) == "file") {
      GCharPtr path(g_filename_from_uri(target.c_str(), nullptr, nullptr));
      if (!path) return fail("Not a local file address: " + target);
      return open_local(path.get());
    }
    return open_address(target);
  }
  if (program == "control.exe") return open_settings();
  Command command{start.program};
  command.insert(command.end(), args.begin(), args.end());
  return StandIn(std::move(command));
}

// A launch context that carries the host's startup id to the application: in its environment
// when GIO spawns it, and in the platform data when GIO starts it over D-Bus.
struct IdLaunchContext {
  GAppLaunchContext parent_instance;
  gchar* id;
};
struct IdLaunchContextClass {
  GAppLaunchContextClass parent_class;
};
G_DEFINE_TYPE(IdLaunchContext, id_launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

gchar* id_launch_context_startup_id(GAppLaunchContext* context, GAppInfo*, GList*) {
  const gchar* id = reinterpret_cast<IdLaunchContext*>(context)->id;
  return id && *id ? g_strdup(id) : nullptr;
}

void id_launch_context_finalize(GObject* object) {
  g_free(reinterpret_cast<IdLaunchContext*>(object)->id);
  G_OBJECT_CLASS(id_launch_context_parent_class)->finalize(object);
}

void id_launch_context_class_init(IdLaunchContextClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = id_launch_context_finalize;
  G_APP_LAUNCH_CONTEXT_CLASS(klass)->get_startup_notify_id = id_launch_context_startup_id;
}

void id_launch_context_init(IdLaunchContext* context) { context->id = nullptr; }

// The ids in our own environment belong to our own window and are never handed on.
GObjectPtr<GAppLaunchContext> launch_context(const std::string& id) {
  auto* context = static_cast<IdLaunchContext*>(g_object_new(id_launch_context_get_type(), nullptr));
  context->id = g_strdup(id.c_str());
  GAppLaunchContext* base = G_APP_LAUNCH_CONTEXT(context);
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    if (id.empty())
      g_app_launch_context_unsetenv(base, name);
    else
      g_app_launch_context_setenv(base, name, id.c_str());
  }
  return GObjectPtr<GAppLaunchContext>(base);
}

// GIO starts D-Bus-activatable applications, and announces every start, over the shared session
// connection, which by default ends the process when the bus goes away. Held for the process's
// life, so the setting stays with the connection GIO uses.
GDBusConnection* shared_session_bus() {
  static GDBusConnection* held = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (held) g_object_unref(held);
  held = bus;
  return held;
}

// Runs in the started program between fork and exec: a session of its own, as every detached
// start gets.
void in_own_session(gpointer) { setsid(); }

// What the host needs to announce this start under the application's own name.
StartupSubject subject_of(const Opening& opening) {
  StartupSubject subject;
  subject.uris = {opening.uri};
  if (G_IS_DESKTOP_APP_INFO(opening.app.get())) {
    auto* app = G_DESKTOP_APP_INFO(opening.app.get());
    if (const char* file = g_desktop_app_info_get_filename(app)) subject.desktop_file = file;
    subject.confirms_start = g_desktop_app_info_get_boolean(app, "StartupNotify");
  }
  return subject;
}

Result<void> launch(const Opening& opening, const StartupIdSource& startup_id) {
  GObjectPtr<GAppLaunchContext> context =
      launch_context(startup_id ? startup_id(subject_of(opening)) : "");
  GDBusConnection* bus = shared_session_bus();
  // The program outlives us: it must not hold our standard streams (parvela-ipc answers on stdout).
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(os_error_text(errno));
  GList uris{const_cast<char*>(opening.uri.c_str()), nullptr, nullptr};
  GError* raw_error = nullptr;
  GAppInfo* app = opening.app.get();
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through a middle process that it
  // reaps at once: the program never lingers as our zombie.
  gboolean started =
      G_IS_DESKTOP_APP_INFO(app)
          ? g_desktop_app_info_launch_uris_as_manager_with_fds(
                G_DESKTOP_APP_INFO(app), &uris, context.get(), G_SPAWN_SEARCH_PATH, in_own_session,
                nullptr, nullptr, nullptr, null_fd, null_fd, null_fd, &raw_error)
          : g_app_info_launch_uris(app, &uris, context.get(), &raw_error);
  close(null_fd);
  GErrorPtr error(raw_error);
  // A start over D-Bus is a message still queued: it must leave before parvela-ipc exits.
  if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  if (!started) return fail(message_of(error));
  return {};
}

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string find_on_path(std::string_view program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry would mean the working folder: never run programs from there.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(program);
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

Result<void> start_stand_in(const ProgramStart& start) {
  StandIn stand_in = PARVELA_TRY(stand_in_for(start));
  if (auto* opening = std::get_if<Opening>(&stand_in)) return launch(*opening, start.startup_id);
  Command& command = std::get<Command>(stand_in);
  std::string file = find_on_path(command.front());
  if (file.empty()) return fail(os_error_text(ENOENT));
  // A program of ours (the settings program, the reveal call) has no desktop entry to announce
  // it by: its id only lets its window come to the front.
  std::string startup_id = start.startup_id ? start.startup_id(StartupSubject{}) : "";
  if (is_reveal(command)) command.push_back(variant_string(startup_id));
  return run_detached(command, file, startup_id);
}

}  // namespace parvela::posix
