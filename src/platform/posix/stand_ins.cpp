#include "platform/posix/stand_ins.h"
#include "platform/filesystem.h"
#include "platform/posix/user_dirs.h"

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
#include <memory>

namespace parvela::posix {

namespace {

constexpr std::string_view opener = "xdg-open";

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

// A text that begins with "-" would read as an option of the started program.
std::string as_operand(const std::string& text) {
  return !text.empty() && text.front() == '-' ? "./" + text : text;
}

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// GIO answers from the same desktop database (mimeapps.list, the applications' .desktop files)
// that xdg-open and the file managers read.
bool has_default_application(const std::string& content_type) {
  return GObjectPtr<GAppInfo>(g_app_info_get_default_for_type(content_type.c_str(), FALSE)) !=
         nullptr;
}

bool folders_open() { return has_default_application("inode/directory"); }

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

// Locations such as trash:/// that the desktop's GIO file system (gvfs) serves open in the file
// manager like any folder, without a handler of their own.
bool served_as_folder(const std::string& scheme) {
  const gchar* const* schemes = g_vfs_get_supported_uri_schemes(g_vfs_get_default());
  for (; schemes && *schemes; ++schemes)
    if (scheme == *schemes) return folders_open();
  return false;
}

bool address_opens(const std::string& address) {
  std::string scheme = uri_scheme(address);
  if (scheme.empty()) return false;
  if (GObjectPtr<GAppInfo>(g_app_info_get_default_for_uri_scheme(scheme.c_str()))) return true;
  return served_as_folder(scheme);
}

using Command = std::vector<std::string>;

Result<Command> open_folder(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return fail(folder + ": " + os_error_text(ENOENT));
  if (!folders_open()) return fail("No application on this desktop opens folders");
  return Command{std::string(opener), as_operand(folder)};
}

Result<Command> open_address(const std::string& address) {
  if (!address_opens(address))
    return fail("No application on this desktop opens " + uri_scheme(address) + ": addresses");
  return Command{std::string(opener), as_operand(address)};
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

// The richer location where this desktop can show it, else a plain folder that always exists.
Result<Command> open_shell_location(std::string_view name) {
  std::string key = lower_ascii(name);
  if (key == "recyclebinfolder")
    return address_opens("trash:///") ? open_address("trash:///") : open_folder(trash_files_folder());
  if (key == "mycomputerfolder")
    return address_opens("computer:///") ? open_address("computer:///") : open_folder("/");
  if (key == "networkplacesfolder") return open_address("network:///");
  return open_folder(shell_folder(key));
}

constexpr std::array<std::string_view, 7> settings_programs = {
    "gnome-control-center", "systemsettings",   "systemsettings5", "xfce4-settings-manager",
    "mate-control-center",  "cinnamon-settings", "lxqt-config"};

Result<Command> open_settings() {
  for (std::string_view name : settings_programs)
    if (!find_on_path(name).empty()) return Command{std::string(name)};
  std::string names;
  for (std::string_view name : settings_programs) names += (names.empty() ? "" : ", ") + std::string(name);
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
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (!address) return false;
  GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  g_free(address);
  if (!bus) return false;
  auto ask = [&](const char* method, GVariant* parameters, const char* reply_type) -> GVariant* {
    return g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 2000,
                                       nullptr, nullptr);
  };
  gboolean found = FALSE;  // GLib writes a gboolean (4 bytes), never a bool
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", file_manager_name), "(b)")) {
    g_variant_get(owned, "(b)", &found);
    g_variant_unref(owned);
  }
  if (!found) {
    if (GVariant* names = ask("ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* iter = nullptr;
      g_variant_get(names, "(as)", &iter);
      for (const gchar* name; !found && g_variant_iter_next(iter, "&s", &name);)
        found = g_strcmp0(name, file_manager_name) == 0;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return found;
}

// Reveal: ask the file manager to show the item selected, and open the folder holding it where
// there is no file manager service or the call fails. The script receives its values as
// positional parameters, never as script text.
constexpr const char* reveal_script =
    "gdbus call --session --timeout 10 --dest org.freedesktop.FileManager1"
    " --object-path /org/freedesktop/FileManager1"
    " --method org.freedesktop.FileManager1.ShowItems \"$1\" \"$3\" >/dev/null 2>&1"
    " || exec xdg-open \"$2\"";

// The startup id is not known yet: the script's third parameter is filled in last.
Result<Command> reveal(const std::string& path_text) {
  std::filesystem::path path =
      std::filesystem::absolute(without_trailing_slashes(path_text)).lexically_normal();
  std::string item = without_trailing_slashes(path.string());
  std::string parent = std::filesystem::path(item).parent_path().string();
  if (parent.empty()) parent = "/";
  if (!find_on_path("gdbus").empty() && file_manager_on_bus())
    return Command{"sh", "-c", reveal_script, "parvela-reveal",
                   "[" + variant_string(file_uri(item)) + "]", parent};
  return open_folder(parent);
}

bool is_reveal(const Command& command) {
  return command.size() == 6 && command[0] == "sh" && command[3] == "parvela-reveal";
}

Result<Command> stand_in_command(const ProgramStart& start) {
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
    // An existing file opens by its type; the check is for addresses alone.
    struct stat info {};
    if (stat(target.c_str(), &info) == 0 || uri_scheme(target) == "file")
      return Command{std::string(opener), as_operand(target)};
    return open_address(target);
  }
  if (program == "control.exe") return open_settings();
  Command command{start.program};
  command.insert(command.end(), args.begin(), args.end());
  return command;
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

Result<StandIn> stand_in_for(const ProgramStart& start) {
  StandIn stand_in;
  stand_in.command = PARVELA_TRY(stand_in_command(start));
  stand_in.file = find_on_path(stand_in.command.front());
  if (stand_in.file.empty()) return fail(os_error_text(ENOENT));
  if (start.startup_id) stand_in.startup_id = start.startup_id();
  if (is_reveal(stand_in.command)) stand_in.command.push_back(variant_string(stand_in.startup_id));
  return stand_in;
}

}  // namespace parvela::posix
