#pragma once
// The notification-area icon with its popup menu, on GtkStatusIcon (XEmbed). GtkStatusIcon is the
// one tray facility of GTK 3 that reports which button went down or up; the program's left-click
// rule needs that.
//
// Build the items, then the menu, then the icon. Building the icon puts it into the tray and hands
// it, its menu and both handlers to this unit, which keeps them until the program ends.
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/gtk/tray_types.h"

namespace parvela::shell::gtk {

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

// Needs GTK initialised on the calling (main) thread.
Result<TrayMenuItem> create_tray_menu_item(const TrayMenuItemSettings& settings);
Result<TrayMenu> create_tray_menu(std::vector<TrayMenuItem> items);

// Puts the icon into the notification area; answers the id the shell gave it.
Result<std::string> build_tray_icon(TrayIconSettings settings, TrayMenu menu);

}  // namespace parvela::shell::gtk
