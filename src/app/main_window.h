#pragma once
// The program's one window, labelled "main": finding, hiding and showing it, and its events
// (close to tray; file drags passed on to the page).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "shell/shell.h"

namespace parvela {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view files_dragging_event = "parvela-files-dragging";
inline constexpr std::string_view files_dropped_event = "parvela-files-dropped";

// The payload of "parvela-files-dropped".
struct DropPayload {
  std::vector<std::string> paths;
};

// Compact JSON: {"paths":[...]}.
std::string serialize_drop_payload(const DropPayload& payload);

// One text per path, same order; bytes that are not valid UTF-8 become U+FFFD.
std::vector<std::string> dropped_paths_to_text(const std::vector<std::filesystem::path>& paths);

// The label of the main window, when the webview "main" exists and its window hosts only
// webviews of its own label.
std::optional<std::string> main_window(const Shell& shell);

// Both ignore every failure; neither reports anything. Hiding minimises instead while no
// notification area shows the tray icon, which alone could bring a hidden window back.
void hide_main_window(Shell& shell);
void show_main_window(Shell& shell);  // show, unminimize, focus: all three asked

// The main window's event handler: close to tray, file drags passed on to the page.
void on_main_window_event(Shell& shell, WindowEvent& event);

// A command's request about one window (always on top, a move drag), carried out at once: commands
// run on the event-loop thread.
Result<void> carry_out_window_request(Shell& shell, const std::string& window_label,
                                      const WindowRequest& request);

// Attaches the handler to the main window when it exists; the registration takes effect when the
// event loop takes it up.
void attach_main_window_handler(Shell& shell);

}  // namespace parvela
