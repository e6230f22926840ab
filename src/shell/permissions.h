#pragma once
// Which calls the page may make: the program's own commands from its own pages, and the shell's
// built-in commands that the grant table holds for the calling window.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela {

// Where a call comes from, as the shell sees it.
struct CallOrigin {
  bool local = false;        // the page is served from the program's own files
  std::string url;           // the page's address (matters for remote pages only)
  std::string window_label;  // the window hosting the calling webview
  std::string webview_label;
};

struct Grant {
  bool local = true;                         // for local pages; remote grants would hold a pattern
  std::optional<std::string> remote_pattern;  // address pattern of a remote grant (none here)
  std::vector<std::string> windows;           // glob patterns of window labels
  std::vector<std::string> webviews;          // glob patterns of webview labels
  std::optional<std::uint64_t> scope;
};

enum class Admission { own_command, built_in, refused };

class PermissionTable {
 public:
  // The resolved capability of window "main": the 97 built-in keys, nothing denied.
  static PermissionTable main_window();

  const std::map<std::string, std::vector<Grant>>& grants() const { return grants_; }
  const std::map<std::string, std::vector<Grant>>& denials() const { return denials_; }
  bool has_own_catalogue() const { return false; }

  // Decides one call by its exact name; "plugin:" names are built-in commands.
  Admission check(std::string_view command, const CallOrigin& origin) const;

 private:
  std::map<std::string, std::vector<Grant>> grants_;
  std::map<std::string, std::vector<Grant>> denials_;
};

// "Command {name} not allowed by ACL"
std::string not_allowed_text(std::string_view command);
// "Command {name} not found"
std::string not_found_text(std::string_view command);

// Glob match of a label against a pattern with "*" and "?".
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace parvela
