/*
 * Decides whether a page may make a call. Names without the "plugin:" prefix are the program's own
 * commands and pass only from local pages. Built-in names are looked up first in the denials and
 * then in the grants, each a map from command key to grants, and a match by any one grant decides.
 * main_window fills the grants with one grant per listed key, for local pages of the window
 * labelled "main". Window, webview and URL patterns use a small glob with '?' and '*'.
 */
#include "shell/permissions.h"

#include <array>

namespace parvela {

namespace {

// The resolved grant: the commands of the nine core default sets (92) and the five window
// operations of the main window's capability. Kept in key order.
constexpr std::array<std::string_view, 97> granted_keys{
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_always_on_top",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|unminimize",
};

constexpr std::string_view built_in_prefix = "plugin:";

bool grant_matches(const Grant& grant, const CallOrigin& origin) {
  // Locality must agree exactly, so a local grant never admits a remote page, nor the other way
  // round. A remote grant without a URL pattern admits nothing.
  if (grant.local != origin.local) return false;
  if (!grant.local && (!grant.remote_pattern || !label_matches(*grant.remote_pattern, origin.url)))
    return false;
  // After that, one matching webview or window pattern is enough; a grant with both lists empty
  // matches no caller.
  for (const auto& pattern : grant.webviews)
    if (label_matches(pattern, origin.webview_label)) return true;
  for (const auto& pattern : grant.windows)
    if (label_matches(pattern, origin.window_label)) return true;
  return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<Grant>>& table,
                       std::string_view command, const CallOrigin& origin) {
  // A key with no entry gives false, and so does a key whose grants all miss.
  auto found = table.find(std::string(command));
  if (found == table.end()) return false;
  for (const auto& grant : found->second)
    if (grant_matches(grant, origin)) return true;
  return false;
}

}  // namespace

PermissionTable PermissionTable::main_window() {
  PermissionTable table;
  // Local only, with no remote pattern and "main" as its only window, so pages of other windows
  // and remote pages are refused every built-in.
  const Grant main_grant{.local = true, .remote_pattern = {}, .windows = {"main"}, .webviews = {},
                         .scope = {}};
  // Each listed key maps to a list holding exactly this one grant.
  for (auto key : granted_keys) table.grants_[std::string(key)] = {main_grant};
  return table;
}

Admission PermissionTable::check(std::string_view command, const CallOrigin& origin) const {
  if (!command.starts_with(built_in_prefix)) {
    // The program has no catalogue of its own: its commands pass from its own pages unlooked-up.
    return origin.local ? Admission::own_command : Admission::refused;
  }
  // Denials are checked first, so a denial outweighs any grant for the same key. A built-in with
  // no grant is refused rather than reported as not found.
  if (any_grant_matches(denials_, command, origin)) return Admission::refused;
  return any_grant_matches(grants_, command, origin) ? Admission::built_in : Admission::refused;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  // '?' matches any one character and '*' matches any run, empty included. After a mismatch past a
  // '*', the pattern restarts just after that star and the star swallows one more label character.
  // For "ma*n" on "main", m and a match and '*' sets star=2 and mark=2. 'n' then misses 'i', so l
  // becomes 3. 'n' matches 'n' and the pattern is used up, giving true.
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped above, so "main*" matches "main"; an empty pattern matches only an
  // empty label.
  return p == pattern.size();
}

}  // namespace parvela
