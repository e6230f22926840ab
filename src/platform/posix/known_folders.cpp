// The XDG counterparts of the user's known folders: $XDG_CONFIG_HOME (else ~/.config) for roaming
// application data, user-dirs.dirs for Documents and Desktop, $HOME (else the password database)
// for the profile. Nothing is cached: the user may change any of them while the program runs.
#include "platform/known_folders.h"

#include "platform/posix/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = environment("HOME")) return fs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// Relative values are to be ignored, as the XDG base directory rules say.
std::optional<fs::path> config_home() {
  if (auto value = environment("XDG_CONFIG_HOME"); value && fs::path(*value).is_absolute())
    return fs::path(*value);
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

// One value of user-dirs.dirs: "$HOME/rest" or an absolute path, in double quotes, with
// backslash escapes. Anything else names no folder.
std::optional<fs::path> parse_user_dir_value(std::string_view value, const fs::path& home) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (value.empty() || value.front() != '"') return std::nullopt;
  value.remove_prefix(1);
  bool relative_to_home = false;
  if (value.starts_with("$HOME")) {
    std::string_view rest = value.substr(5);
    if (rest.empty() || (rest.front() != '/' && rest.front() != '"')) return std::nullopt;
    relative_to_home = true;
    value = rest;
  } else if (value.empty() || value.front() != '/') {
    return std::nullopt;
  }
  std::string text;
  bool closed = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < value.size()) c = value[++i];
    text.push_back(c);
  }
  if (!closed) return std::nullopt;
  if (!relative_to_home) return fs::path(text);
  // "$HOME" or "$HOME/" alone names the home folder itself.
  while (!text.empty() && text.front() == '/') text.erase(0, 1);
  if (text.empty()) return home;
  return home / text;
}


Result<fs::path> located(std::optional<fs::path> folder) {
  if (!folder) return fail(unknown_path_text);
  return std::move(*folder);
}

}  // namespace

std::optional<fs::path> posix::xdg_user_dir(std::string_view key) {
  auto home = home_folder();
  auto config = config_home();
  if (!home || !config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  std::optional<fs::path> found;
  std::string line;
  // The last assignment wins, as it would in the shell that these files are written for.
  while (std::getline(file, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (!view.starts_with(key)) continue;
    view.remove_prefix(key.size());
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.empty() || view.front() != '=') continue;
    view.remove_prefix(1);
    if (auto value = parse_user_dir_value(view, *home)) found = std::move(value);
  }
  return found;
}

Result<fs::path> roaming_app_data_folder() { return located(config_home()); }

Result<fs::path> documents_folder() { return located(posix::xdg_user_dir("XDG_DOCUMENTS_DIR")); }

Result<fs::path> desktop_folder() { return located(posix::xdg_user_dir("XDG_DESKTOP_DIR")); }

Result<fs::path> profile_folder() { return located(home_folder()); }

}  // namespace parvela
