#pragma once
// What the tray icon and its menu do, as plain rules: which event acts, which id means what.
// No toolkit here, so the rules are tested without a display.
#include <array>
#include <string_view>

#include "shell/tray_types.h"

namespace parvela {

struct TrayMenuEntry {
  std::string_view id;  // TrayMenuId
  std::string_view text;
};

// The tray menu, in menu order. It never changes while the program runs.
inline constexpr std::array<TrayMenuEntry, 3> tray_menu_entries{{
    {"open", "Open Parvela"},
    {"hide", "Hide Parvela"},
    {"quit", "Exit"},
}};

inline constexpr std::string_view tray_tooltip = "Parvela";

enum class TrayAction { none, show_main_window, hide_main_window, exit_program };

// Only the release of the left button acts; presses, other buttons, double clicks and the
// pointer's entering, moving and leaving do nothing.
TrayAction tray_icon_action(const shell::TrayIconEvent& event);

// Whole, case-sensitive ids; anything else does nothing.
TrayAction tray_menu_action(std::string_view id);

}  // namespace parvela
