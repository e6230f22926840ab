#pragma once
// Everything about the program that is fixed when it is built, assembled once at start.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/assets.h"
#include "shell/permissions.h"

namespace parvela {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// "0.1.18" -> {0, 1, 18}; anything else fails.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppIdentity {
  std::string identifier;    // "com.brissom.parvela": names the configuration folder
  std::string product_name;  // "Parvela"
  std::string version;       // "0.1.18"
  std::string description;
  std::string authors;
  std::string short_name;
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// The one window record. Sizes are logical pixels, inner sizes.
struct WindowConfig {
  std::string label;
  std::string page;  // a page of the embedded files
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool decorations = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool shadow = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool maximized = false, fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;  // the built page's folder, embedded when the program is built
  std::string dev_url;        // development server; the built program never loads it
  std::vector<std::string> icon_files;
};

// 16 x 16 pixels, RGBA, rows from the top.
struct WindowIcon {
  int width = 16, height = 16;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  FrontendAssetTable assets;
  PermissionTable permissions;

  const WindowConfig* window(std::string_view label) const;
};

// The program's context from constants; reads no file, setting or variable.
Result<AppContext> build_app_context(FrontendAssetTable assets);

}  // namespace parvela
