#include "app/gtk_app_handle.h"

#include <gtk/gtk.h>

#include "app/main_window.h"

namespace parvela {

namespace {

// Modal, without an owner window, on the calling (main) thread; none on cancel or any failure.
std::optional<std::filesystem::path> run_chooser(const DialogSettings& settings,
                                                 GtkFileChooserAction action) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      settings.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
      action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT,
      nullptr);
  if (!dialog) return std::nullopt;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      std::filesystem::path path(name);
      g_free(name);
      if (is_local_choice(path, g_getenv("XDG_RUNTIME_DIR"))) chosen = std::move(path);
    }
  }
  gtk_widget_destroy(dialog);
  // Let the dialog's window go away before the command answers.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return chosen;
}

}  // namespace

bool is_local_choice(const std::filesystem::path& path, const char* runtime_dir) {
  if (!path.is_absolute()) return false;
  if (runtime_dir && *runtime_dir) {
    std::filesystem::path runtime(runtime_dir);
    for (const char* virtual_mount : {"gvfs", "doc"}) {
      auto mount = (runtime / virtual_mount).lexically_normal();
      auto relative = path.lexically_normal().lexically_relative(mount);
      if (!relative.empty() && *relative.begin() != "..") return false;
    }
  }
  return true;
}

std::string GtkAppHandle::identifier() const {
  return shell_.context().config.identity.identifier;
}

void GtkAppHandle::hide_main_window() { parvela::hide_main_window(shell_); }

std::optional<std::filesystem::path> GtkAppHandle::pick_file_dialog(
    const DialogSettings& settings) {
  return run_chooser(settings, GTK_FILE_CHOOSER_ACTION_OPEN);
}

std::optional<std::filesystem::path> GtkAppHandle::pick_folder_dialog(
    const DialogSettings& settings) {
  return run_chooser(settings, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

Result<void> GtkAppHandle::send_window_message(const std::string& window_label,
                                               const WindowRequest& request) {
  // Commands run on the event-loop thread, so the request is carried out at once.
  switch (request.kind) {
    case WindowRequest::Kind::set_always_on_top:
      return shell_.set_always_on_top(window_label, request.enabled);
    case WindowRequest::Kind::start_drag:
      return shell_.start_dragging(window_label);
  }
  return {};
}

}  // namespace parvela
