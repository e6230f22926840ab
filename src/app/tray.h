#pragma once
// The tray icon and its menu: the first two steps of the setup step, and the two handlers the
// icon calls. What each event does is decided by the plain rules of tray_rules.h.
#include "platform/result.h"
#include "shell/tray_types.h"
#include "shell/shell.h"

namespace parvela {

// 1. The menu items "open", "hide", "quit" and the menu holding them, in that order.
// 2. The tray icon: the 512 x 512 picture, the menu (opening on the release of the left and of the
//    right button), the tooltip "Parvela" and both handlers.
// Stops at the first item, menu or icon that cannot be created and answers its error.
Result<void> setup_tray(Shell& app);

// A left-button release shows the main window; every other event does nothing.
void on_tray_icon_event(Shell& app, const shell::TrayIconEvent& event);

// "open" shows the main window, "hide" hides it, "quit" ends the program with exit code 0.
void on_tray_menu_event(Shell& app, const shell::TrayMenuEvent& event);

}  // namespace parvela
