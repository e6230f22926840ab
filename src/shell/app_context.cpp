/*
 * Parses the program's version text and assembles its fixed context from constants: identity, the
 * one main window, the page's asset table, package details, permissions and the window icon.
 * build_app_context is where the identity's version text is parsed, so a version that is not
 * semantic makes building the context fail.
 */
#include "shell/app_context.h"

#include <charconv>

#include "shell/icon_data.h"

namespace parvela {

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The loop fills the three fields through this array in order.
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail("invalid version " + std::string(text));
      ++p;
    }
    // No leading zeros, as semantic versions require.
    if (p != end && *p == '0' && p + 1 != end && *(p + 1) != '.')
      return fail("invalid version " + std::string(text));
    // from_chars takes no sign for unsigned values and reports overflow as an error, so "-1" and a
    // part beyond unsigned's range both fail. Example: "0.1.18" reads 0, 1 and 18, and a dot is
    // checked before the second and third parts.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{}) return fail("invalid version " + std::string(text));
    p = next;
  }
  // Anything after the patch number, such as "1.2.3-beta", fails here; "1.2" fails earlier at the
  // missing dot.
  if (p != end) return fail("invalid version " + std::string(text));
  return version;
}

// A linear search that answers the first window with that label, or nullptr when no window has it.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<AppContext> build_app_context(FrontendAssetTable assets) {
  AppContext context;

  // 1. The configuration.
  context.config.identity = {
      .identifier = "com.brissom.parvela",
      .product_name = "Parvela",
      .version = "0.1.18",
      .description = "Parvela floating desktop launcher",
      .authors = "Brissom",
      .short_name = "parvela",
  };
  WindowConfig main{};
  main.label = "main";
  main.page = "index.html";
  main.title = "Parvela";
  main.width = 990;
  main.height = 598;
  main.min_width = 700;
  main.min_height = 410;
  main.center = true;
  main.decorations = false;
  main.resizable = true;
  main.shadow = true;
  main.transparent = false;
  main.visible = true;
  main.focus = true;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.drag_drop_enabled = true;
  main.zoom_hotkeys_enabled = false;
  main.incognito = false;
  context.config.windows.push_back(std::move(main));
  context.config.frontend_dist = "../dist";
  context.config.dev_url = "http://127.0.0.1:1420";
  context.config.icon_files = {"icons/icon.png", "icons/32x32.png", "icons/128x128.png",
                               "icons/128x128@2x.png", "icons/icon.ico"};

  // 2. The asset table, owned by the context from here on.
  context.assets = assets;

  // 3. Package information, with the version read as a semantic version.
  auto version = PARVELA_TRY(parse_semantic_version(context.config.identity.version));
  // The package details copy the identity's texts but carry the parsed version in place of its
  // text.
  context.package = {
      .product_name = context.config.identity.product_name,
      .version = version,
      .authors = context.config.identity.authors,
      .description = context.config.identity.description,
      .short_name = context.config.identity.short_name,
  };

  // 4. The permission authority of window "main".
  context.permissions = PermissionTable::main_window();

  // 5. The default window icon.
  context.default_window_icon = {16, 16, icons::window_icon_rgba()};
  return context;
}

}  // namespace parvela
