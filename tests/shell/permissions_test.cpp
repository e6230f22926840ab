// The page's permissions: exactly the 97 granted built-in keys for window "main", the program's
// own commands from its own pages, and nothing for remote pages.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/permissions.h"

namespace parvela {
namespace {

const CallOrigin main_page{.local = true,
                           .url = "parvela://localhost/index.html",
                           .window_label = "main",
                           .webview_label = "main"};

// Sets both labels, so only the window differs from the main page.
CallOrigin in_window(std::string label) {
  CallOrigin origin = main_page;
  origin.window_label = label;
  origin.webview_label = label;
  return origin;
}

// The same call marked as not local and coming from an https URL.
CallOrigin remote_page() {
  CallOrigin origin = main_page;
  origin.local = false;
  origin.url = "https://example.org/";
  return origin;
}

TEST(GrantTable, HoldsExactlyTheGrantedKeysByGroup) {
  auto table = PermissionTable::main_window();
  // 97 grants, no denials and no catalogue of the program's own commands.
  EXPECT_EQ(table.grants().size(), 97u);
  EXPECT_TRUE(table.denials().empty());
  EXPECT_FALSE(table.has_own_catalogue());
  std::map<std::string, int> per_group;
  for (const auto& [key, grants] : table.grants()) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The group is the text between "plugin:" (7 characters) and the first '|':
    // "plugin:event|listen" gives "event".
    per_group[key.substr(7, key.find('|') - 7)]++;
    // Every key carries one grant: local pages only, window "main" only, no webview list and no
    // scope.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  // These counts add up to the 97 keys checked above.
  const std::map<std::string, int> expected{{"app", 8},  {"event", 4},      {"image", 5},
                                            {"menu", 22}, {"path", 8},      {"resources", 1},
                                            {"tray", 12}, {"webview", 4},   {"window", 33}};
  EXPECT_EQ(per_group, expected);
}

TEST(GrantTable, AdmitsAndRefusesBuiltInsFromTheMainWindow) {
  auto table = PermissionTable::main_window();
  struct Case {
    const char* command;
    Admission expected;
  };
  // Granted keys come back as built_in. Everything else under "plugin:" is refused, including the
  // whole shell group, and lookups are exact. A name without the case-sensitive "plugin:" prefix
  // is an own command, so "Plugin:event|listen" is one, and it is not checked against any list
  // here.
  const Case cases[] = {
      {"plugin:event|listen", Admission::built_in},
      {"plugin:event|unlisten", Admission::built_in},
      {"plugin:window|start_dragging", Admission::built_in},
      {"plugin:window|internal_toggle_maximize", Admission::built_in},
      {"plugin:window|hide", Admission::built_in},
      {"plugin:window|show", Admission::built_in},
      {"plugin:window|unminimize", Admission::built_in},
      {"plugin:window|set_always_on_top", Admission::built_in},
      {"plugin:webview|internal_toggle_devtools", Admission::built_in},
      {"plugin:window|close", Admission::refused},
      {"plugin:window|minimize", Admission::refused},
      {"plugin:window|maximize", Admission::refused},
      {"plugin:window|destroy", Admission::refused},
      {"plugin:window|set_focus", Admission::refused},
      {"plugin:window|set_position", Admission::refused},
      {"plugin:window|set_size", Admission::refused},
      {"plugin:webview|set_webview_size", Admission::refused},
      {"plugin:app|app_hide", Admission::refused},
      {"plugin:app|default_window_icon", Admission::refused},
      {"plugin:shell|open", Admission::refused},
      {"plugin:shell|execute", Admission::refused},
      {"plugin:shell|spawn", Admission::refused},
      {"plugin:shell|kill", Admission::refused},
      {"plugin:shell|stdin_write", Admission::refused},
      // Exact lookup: case, spaces and prefixes all count.
      {"plugin:Event|listen", Admission::refused},
      {"plugin:event|Listen", Admission::refused},
      {"plugin:event|listen ", Admission::refused},
      {"plugin:window|start-dragging", Admission::refused},
      {"plugin:|listen", Admission::refused},
      {"plugin:", Admission::refused},
      // No prefix: the program's own command, looked up by nobody.
      {"load_config", Admission::own_command},
      {"Load_config", Admission::own_command},
      {"", Admission::own_command},
      {"Plugin:event|listen", Admission::own_command},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(table.check(c.command, main_page), c.expected);
  }
}

TEST(GrantTable, OtherWindowsGetOwnCommandsButNoBuiltIns) {
  auto table = PermissionTable::main_window();
  // Labels match exactly, so "Main", "main2" and the empty label are not window "main". They still
  // get the program's own commands.
  for (const char* label : {"second", "Main", "main2", ""}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(table.check("load_config", in_window(label)), Admission::own_command);
    EXPECT_EQ(table.check("plugin:event|listen", in_window(label)), Admission::refused);
    EXPECT_EQ(table.check("plugin:window|start_dragging", in_window(label)), Admission::refused);
  }
}

TEST(GrantTable, RemotePagesAreRefusedEverything) {
  auto table = PermissionTable::main_window();
  // A remote page is refused even the program's own commands.
  for (const char* command : {"load_config", "move_to_storage", "plugin:event|listen",
                              "plugin:window|start_dragging", "plugin:shell|open"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(table.check(command, remote_page()), Admission::refused);
  }
}

TEST(RefusalTexts, NameTheCommandAsSent) {
  // The texts repeat the name exactly as given, spaces and empty names included.
  EXPECT_EQ(not_allowed_text("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(not_found_text(" load_config"), "Command  load_config not found");
  EXPECT_EQ(not_found_text(""), "Command  not found");
}

TEST(LabelPatterns, MatchAsGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // '*' matches any run, the empty one included, and '?' matches exactly one character. Case
  // counts, and an empty pattern matches only an empty label.
  const Case cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "Main", false},
      {"main*", "main2", true}, {"*", "", true},          {"m?in", "main", true},
      {"*n", "main", true},     {"*x*", "main", false},   {"", "", true},
      {"", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches);
  }
}

}  // namespace
}  // namespace parvela
