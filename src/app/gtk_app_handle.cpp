#include "app/gtk_app_handle.h"

#include <gtk/gtk.h>

#include "app/main_window.h"
#include "platform/posix/glib_ptr.h"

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
    if (GCharPtr name{gtk_file_chooser_get_filename(chooser)}) {
      std::filesystem::path path(name.get());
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

std::string GtkAppHandle::startup_id() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(display));
  // A command runs inside no GDK event, so this is mostly unset: GDK then takes the time of the
  // last user input on our windows, the click that asked for the start.
  if (guint32 time = gtk_get_current_event_time(); time != GDK_CURRENT_TIME)
    gdk_app_launch_context_set_timestamp(context.get(), time);
  // The id is asked for before the platform layer starts what it found, so the start is
  // announced under our own name.
  GObjectPtr<GAppInfo> starter(g_app_info_create_from_commandline(
      "parvela", "Parvela", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr));
  if (!starter) return {};
  GCharPtr id(g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()),
                                                         starter.get(), nullptr));
  return id ? id.get() : "";
}

Result<void> GtkAppHandle::send_window_message(const std::string& window_label,
                                               const WindowRequest& request) {
  return carry_out_window_request(shell_, window_label, request);
}

}  // namespace parvela
