#include "platform/posix/stand_ins.h"
#include "platform/posix/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// Reveal: ask the file manager to show the item selected; without that service, open the parent.
// The addresses arrive as positional parameters, never as script text.
constexpr const char* reveal_script =
    "gdbus call --session --timeout 10 --dest org.freedesktop.FileManager1"
    " --object-path /org/freedesktop/FileManager1"
    " --method org.freedesktop.FileManager1.ShowItems \"['$1']\" '' >/dev/null 2>&1"
    " || exec xdg-open \"$2\"";

std::vector<std::string> reveal_command(const std::string& path_text) {
  std::filesystem::path path =
      std::filesystem::absolute(without_trailing_slashes(path_text)).lexically_normal();
  std::string item = without_trailing_slashes(path.string());
  std::string parent = std::filesystem::path(item).parent_path().string();
  if (parent.empty()) parent = "/";
  return {"sh", "-c", reveal_script, "parvela-reveal", file_uri(item), parent};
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

std::string settings_program() {
  static constexpr std::string_view candidates[] = {
      "gnome-control-center", "systemsettings",   "systemsettings5", "xfce4-settings-manager",
      "mate-control-center",  "cinnamon-settings", "lxqt-config"};
  for (std::string_view name : candidates)
    if (!find_on_path(name).empty()) return std::string(name);
  // None installed: the start fails with the system's "not found".
  return std::string(candidates[0]);
}

std::string shell_location_target(std::string_view name) {
  std::string key = lower_ascii(name);
  std::string home = home_folder();
  if (key == "desktop") return xdg_user_dir("DESKTOP", home + "/Desktop");
  if (key == "downloads") return xdg_user_dir("DOWNLOAD", home);
  if (key == "personal") return xdg_user_dir("DOCUMENTS", home);
  if (key == "my pictures") return xdg_user_dir("PICTURES", home);
  if (key == "profile") return home;
  if (key == "recyclebinfolder") return "trash:///";
  if (key == "mycomputerfolder") return "computer:///";
  if (key == "networkplacesfolder") return "network:///";
  return home;
}

std::vector<std::string> stand_in_command(const ProgramStart& start) {
  const std::string program = lower_ascii(start.program);
  const std::vector<std::string>& args = start.arguments;
  if (program == "explorer.exe") {
    if (args.empty()) return {std::string(opener), home_folder()};
    const std::string& arg = args.front();
    if (starts_with_nocase(arg, "/select,")) return reveal_command(arg.substr(8));
    if (starts_with_nocase(arg, "shell:"))
      return {std::string(opener), as_operand(shell_location_target(arg.substr(6)))};
    return {std::string(opener), as_operand(arg)};
  }
  if (program == "rundll32.exe" && args.size() == 2 &&
      lower_ascii(args[0]) == "url.dll,fileprotocolhandler") {
    if (starts_with_nocase(args[1], "ms-settings:")) return {settings_program()};
    return {std::string(opener), as_operand(args[1])};
  }
  if (program == "control.exe") return {settings_program()};
  std::vector<std::string> command{start.program};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace parvela::posix
