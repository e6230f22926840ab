#pragma once
// The command set's view of the GTK program: identity, hiding the main window, the system
// pickers (GtkFileChooserDialog), requests about one window and startup ids from GDK's launch
// context.
#include "commands/app_handle.h"
#include "shell/shell.h"

namespace parvela {

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(Shell& shell) : shell_(shell) {}

  std::string identifier() const override;
  void hide_main_window() override;
  std::optional<std::filesystem::path> pick_file_dialog(const DialogSettings& settings) override;
  std::optional<std::filesystem::path> pick_folder_dialog(const DialogSettings& settings) override;
  Result<void> send_window_message(const std::string& window_label,
                                   const WindowRequest& request) override;
  std::string startup_id(const StartupSubject& subject) override;

 private:
  Shell& shell_;
};

// A chosen path counts only when it is a real local path: not a gvfs or document-portal mount.
bool is_local_choice(const std::filesystem::path& path, const char* runtime_dir);

}  // namespace parvela
