/*
 * Passes each command-set request on to the shared main-window helpers, the platform's file
 * dialogs or the shell. The title is all that reaches a picker. startup_id is not overridden, so
 * the base class's empty id is answered.
 */
#include "app/win32_app_handle.h"

#include "app/main_window.h"
#include "platform/file_dialog.h"

namespace parvela {

std::string Win32AppHandle::identifier() const {
  return shell_.context().config.identity.identifier;
}

void Win32AppHandle::hide_main_window() { parvela::hide_main_window(shell_); }

std::optional<std::filesystem::path> Win32AppHandle::pick_file_dialog(
    const DialogSettings& settings) {
  return parvela::pick_file_dialog(settings.title);
}

std::optional<std::filesystem::path> Win32AppHandle::pick_folder_dialog(
    const DialogSettings& settings) {
  return parvela::pick_folder_dialog(settings.title);
}

Result<void> Win32AppHandle::send_window_message(const std::string& window_label,
                                                 const WindowRequest& request) {
  return carry_out_window_request(shell_, window_label, request);
}

}  // namespace parvela
