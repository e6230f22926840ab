/*
 * Keeps the configuration text in a file inside a folder named by the app identifier under roaming
 * application data. It also wraps the system file and folder dialogs and two requests to the
 * calling window. config_dir underlies load, save and open-folder, so that folder is created again
 * on each of those calls. An empty dialog result becomes nullopt, and a chosen path becomes lossy
 * text. Window commands send a WindowRequest to the window named by its label and prefix any
 * failure with what was attempted.
 */
#include "commands/config_store.h"

#include "commands/launching.h"
#include "platform/atomic_file.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace parvela {

namespace {

std::optional<std::string> chosen_text(const std::optional<std::filesystem::path>& chosen) {
  if (!chosen) return std::nullopt;
  // The lossy conversion always yields text, even for a path that does not convert exactly, so a
  // pick never fails on its name.
  return path_to_text_lossy(*chosen);
}

std::optional<std::string> pick_one_folder(AppHandle& app, const char* title) {
  return chosen_text(app.pick_folder_dialog(DialogSettings{title}));
}

}  // namespace

Result<std::filesystem::path> config_dir(AppHandle& app) {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return fail_with("Could not locate app config directory: ", roaming);
  std::filesystem::path folder = *roaming / app.identifier();
  if (auto made = make_folder_tree(folder); !made)
    return fail_with("Could not create config directory: ", made);
  return folder;
}

Result<std::filesystem::path> config_file_path(AppHandle& app) {
  return PARVELA_TRY(config_dir(app)) / config_file_name;
}

Result<std::string> load_config(AppHandle& app) {
  const std::filesystem::path file = PARVELA_TRY(config_file_path(app));
  // Any metadata failure, not only absence, counts as no file, so a first run reads an empty
  // config instead of an error.
  if (!path_metadata(file)) return std::string();
  auto text = read_regular_text_file(file);
  if (!text) return fail_with("Could not read Parvela config: ", text);
  // Moving out of the result avoids copying a large file's text.
  return std::move(text).value();
}

Result<void> save_config(AppHandle& app, std::string config_json) {
  const std::filesystem::path file = PARVELA_TRY(config_file_path(app));
  // The whole text goes to the atomic replacement, so a failed save leaves the previous file as it
  // was.
  if (auto saved = replace_file_atomically(file, config_json); !saved)
    return fail_with("Could not save Parvela config: ", saved);
  return {};
}

Result<void> open_config_folder(AppHandle& app) {
  const std::filesystem::path folder = PARVELA_TRY(config_dir(app));
  // The folder follows the launch rules with the app as host, so an existing folder goes to
  // explorer.exe.
  return launch_target(path_to_text_lossy(folder), &app);
}

std::optional<std::string> pick_file(AppHandle& app) {
  return chosen_text(app.pick_file_dialog(DialogSettings{"Add file to Parvela"}));
}

std::optional<std::string> pick_folder(AppHandle& app) {
  return pick_one_folder(app, "Add folder to Parvela");
}

std::optional<std::string> pick_storage_dir(AppHandle& app) {
  return pick_one_folder(app, "Choose Parvela storage folder");
}

std::optional<std::string> pick_folder_for_export(AppHandle& app) {
  return pick_one_folder(app, "Choose where to place the Parvela item");
}

void hide_window(AppHandle& app) { app.hide_main_window(); }

Result<void> set_always_on_top(CallingWindow window, bool enabled) {
  // The flag rides in the request, and the receiving window applies it.
  WindowRequest request{WindowRequest::Kind::set_always_on_top, enabled};
  if (auto sent = window.app.send_window_message(window.label, request); !sent)
    return fail_with("Could not change always-on-top: ", sent);
  return {};
}

Result<void> start_window_drag(CallingWindow window) {
  WindowRequest request{WindowRequest::Kind::start_drag};
  if (auto sent = window.app.send_window_message(window.label, request); !sent)
    return fail_with("Could not start window drag: ", sent);
  return {};
}

}  // namespace parvela
