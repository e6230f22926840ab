#include "app/gtk_app_handle.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <string>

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

std::string GtkAppHandle::startup_id(const StartupSubject& subject) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  // A command runs inside no GDK event, so this is mostly unset: the time of the last user input
  // on our windows is then the click that asked for the start.
  guint32 time = gtk_get_current_event_time();
  GObjectPtr<GAppInfo> app;
  if (!subject.desktop_file.empty())
    app.reset(G_APP_INFO(g_desktop_app_info_new_from_filename(subject.desktop_file.c_str())));
#ifdef GDK_WINDOWING_X11
  // On X11 making an id through GDK announces the start, under the name and icon of the
  // application given, until the application confirms it or 30 s pass. Where nothing would
  // confirm it, the id only carries the time of the user's input, which is all the window
  // manager reads to let the new window come to the front.
  if (GDK_IS_X11_DISPLAY(display)) {
    if (time == GDK_CURRENT_TIME) time = gdk_x11_display_get_user_time(display);
    if (!app || !subject.confirms_start) {
      static unsigned sequence = 0;
      return "parvela-" + std::to_string(getpid()) + "-" + std::to_string(sequence++) + "_TIME" +
             std::to_string(time);
    }
  }
#endif
  // Elsewhere (Wayland) GDK's id is an activation token, which announces nothing.
  if (!app)
    app.reset(g_app_info_create_from_commandline("parvela", "Parvela",
                                                 G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION,
                                                 nullptr));
  if (!app) return {};
  GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(display));
  if (time != GDK_CURRENT_TIME) gdk_app_launch_context_set_timestamp(context.get(), time);
  // Only local files are handed to GDK, which asks each for its name and icon: of a web address
  // that would reach the network, on the event loop. Other starts read "Starting <name>".
  GList* files = nullptr;
  for (const std::string& uri : subject.uris)
    if (g_str_has_prefix(uri.c_str(), "file://")) files = g_list_append(files, g_file_new_for_uri(uri.c_str()));
  GCharPtr id(g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()),
                                                         app.get(), files));
  g_list_free_full(files, g_object_unref);
  return id ? id.get() : "";
}

Result<void> GtkAppHandle::send_window_message(const std::string& window_label,
                                               const WindowRequest& request) {
  return carry_out_window_request(shell_, window_label, request);
}

}  // namespace parvela
