#pragma once
// The notification-area icon with its popup menu, as every backend offers it: build the items,
// then the menu, then the icon. Building the icon puts it into the notification area and hands
// it, its menu and both handlers to the backend, which keeps them until the program ends. Each
// backend defines the two State types and the three functions (GTK: gtk/tray.cpp, Windows:
// webview2/tray.cpp); a program links one of them.
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/tray_types.h"

namespace parvela::shell {

class TrayMenuItem {
 public:
  struct State;
  explicit TrayMenuItem(std::unique_ptr<State> state);
  TrayMenuItem(TrayMenuItem&&) noexcept;
  TrayMenuItem& operator=(TrayMenuItem&&) noexcept;
  ~TrayMenuItem();
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

class TrayMenu {
 public:
  struct State;
  explicit TrayMenu(std::unique_ptr<State> state);
  TrayMenu(TrayMenu&&) noexcept;
  TrayMenu& operator=(TrayMenu&&) noexcept;
  ~TrayMenu();
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Each backend needs its toolkit ready on the calling (main) thread.
Result<TrayMenuItem> create_tray_menu_item(const TrayMenuItemSettings& settings);
Result<TrayMenu> create_tray_menu(std::vector<TrayMenuItem> items);

// Puts the icon into the notification area; answers the id the shell gave it.
Result<std::string> build_tray_icon(TrayIconSettings settings, TrayMenu menu);

// True while a notification area shows one of the icons built here, so a click on it can bring
// a hidden window back.
bool tray_icon_shown();

}  // namespace parvela::shell
