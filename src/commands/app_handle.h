#pragma once
// What the command set needs from its host: the application's identity, the main window and the
// system dialogs. The GTK shell, parvela-ipc and the Windows build each give their own; the
// command code never sees a toolkit header.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace parvela {

struct DialogSettings {
  std::string title;  // the only setting a picker passes
};

struct WindowRequest {
  enum class Kind { set_always_on_top, start_drag };
  Kind kind;
  bool enabled = false;  // for set_always_on_top
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Application identifier, "com.brissom.parvela": names the configuration folder.
  virtual std::string identifier() const = 0;

  // Hides the window labelled "main" when it exists; reports nothing.
  virtual void hide_main_window() = 0;

  // Modal dialogs without an owner; none on cancel or any failure.
  virtual std::optional<std::filesystem::path> pick_file_dialog(const DialogSettings& settings) = 0;
  virtual std::optional<std::filesystem::path> pick_folder_dialog(const DialogSettings& settings) = 0;

  // Hands a request about one window (by label) to the event loop. Commands run on that thread,
  // so it is carried out at once.
  virtual Result<void> send_window_message(const std::string& window_label,
                                           const WindowRequest& request) = 0;

  // The desktop's startup id for a window that the program about to start (SUBJECT) will open,
  // made from the time of the user's last input, so the window manager lets that window come to
  // the front. Where the desktop shows starts, it is announced under the subject's own name, or
  // not at all. Empty where the host has none.
  virtual std::string startup_id(const StartupSubject& subject) {
    (void)subject;
    return {};
  }
};

}  // namespace parvela
