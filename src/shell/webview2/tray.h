#pragma once
// The notification-area icon with its popup menu, on Shell_NotifyIconW. The same three steps as
// the GTK backend's tray: items, the menu, then the icon, which this unit keeps (with its menu
// and both handlers) until the program ends, and takes out of the notification area at exit.
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/gtk/tray_types.h"

namespace parvela::shell::webview2 {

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

Result<TrayMenuItem> create_tray_menu_item(const TrayMenuItemSettings& settings);
Result<TrayMenu> create_tray_menu(std::vector<TrayMenuItem> items);

// Puts the icon into the notification area; answers the id the shell gave it.
Result<std::string> build_tray_icon(TrayIconSettings settings, TrayMenu menu);

// Takes every icon out of the notification area (the shell's clean-up before exit; also run at
// process exit, so an exit that bypasses the shell leaves no dead icon behind).
void remove_tray_icons();

// The class of each icon's hidden window, which receives the icon's mouse messages.
inline constexpr const wchar_t* tray_window_class = L"ParvelaTrayWindow";
// The icon's callback message and its id within that window.
inline constexpr unsigned tray_callback_message = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned tray_icon_uid = 1;

}  // namespace parvela::shell::webview2
