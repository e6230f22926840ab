#pragma once
// The configuration file store, the system dialogs and the window commands.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "platform/result.h"

namespace parvela {

inline constexpr const char* config_file_name = "parvela.json";

// The window that hosts the calling webview.
struct CallingWindow {
  AppHandle& app;
  std::string label;
};

// Roaming application data joined with the application identifier, created on every lookup.
Result<std::filesystem::path> config_dir(AppHandle& app);
Result<std::filesystem::path> config_file_path(AppHandle& app);

// The stored text unchanged; an empty text when the file cannot be found.
Result<std::string> load_config(AppHandle& app);
// Replaces the file whole with exactly the text, never leaving a half-written file.
Result<void> save_config(AppHandle& app, std::string config_json);
Result<void> open_config_folder(AppHandle& app);

// The chosen path as text, or nullopt on cancel or any failure of the dialog.
std::optional<std::string> pick_file(AppHandle& app);
std::optional<std::string> pick_folder(AppHandle& app);
std::optional<std::string> pick_storage_dir(AppHandle& app);
std::optional<std::string> pick_folder_for_export(AppHandle& app);

void hide_window(AppHandle& app);
Result<void> set_always_on_top(CallingWindow window, bool enabled);
Result<void> start_window_drag(CallingWindow window);

}  // namespace parvela
