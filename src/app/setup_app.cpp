#include "app/setup_app.h"

#include "app/main_window.h"

namespace parvela {

Result<void> setup_app(Shell& shell) {
  attach_main_window_handler(shell);
  return {};
}

}  // namespace parvela
