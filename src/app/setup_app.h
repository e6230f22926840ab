#pragma once
#include "platform/result.h"
#include "shell/shell.h"

namespace parvela {

// The setup step, run once after the main window exists:
//   1-2. the tray menu and the tray icon (setup_tray, from the tray unit);
//   3.   the main window's event handler, attached last.
// An error ends the program with exit code 101.
Result<void> setup_app(Shell& shell);

}  // namespace parvela
