/*
 * Runs the tray setup, returning its error at once, then attaches the window handler.
 */
#include "app/setup_app.h"

#include "app/main_window.h"
#include "app/tray.h"

namespace parvela {

Result<void> setup_app(Shell& shell) {
  PARVELA_TRY(setup_tray(shell));
  attach_main_window_handler(shell);
  return {};
}

}  // namespace parvela
