#pragma once
// The command set's view of the Windows program: identity, hiding the main window, the common
// item dialogs of the platform layer, and requests about one window.
#include "commands/app_handle.h"
#include "shell/shell.h"

namespace parvela {

class Win32AppHandle final : public AppHandle {
 public:
  explicit Win32AppHandle(Shell& shell) : shell_(shell) {}

  std::string identifier() const override;
  void hide_main_window() override;
  std::optional<std::filesystem::path> pick_file_dialog(const DialogSettings& settings) override;
  std::optional<std::filesystem::path> pick_folder_dialog(const DialogSettings& settings) override;
  Result<void> send_window_message(const std::string& window_label,
                                   const WindowRequest& request) override;

 private:
  Shell& shell_;
};

}  // namespace parvela
