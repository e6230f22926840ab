/*
 * Turns tray icon events and menu ids into tray actions by plain comparisons.
 */
#include "app/tray_rules.h"

namespace parvela {

TrayAction tray_icon_action(const shell::TrayIconEvent& event) {
  // Kind, button and state must all match: the press of a left click (state down) gives none, and
  // only its release shows the window.
  const bool left_release = event.kind == shell::TrayIconEvent::Kind::click &&
                            event.button == shell::MouseButton::left &&
                            event.state == shell::MouseButtonState::up;
  return left_release ? TrayAction::show_main_window : TrayAction::none;
}

TrayAction tray_menu_action(std::string_view id) {
  if (id == "open") return TrayAction::show_main_window;
  if (id == "hide") return TrayAction::hide_main_window;
  if (id == "quit") return TrayAction::exit_program;
  return TrayAction::none;
}

}  // namespace parvela
