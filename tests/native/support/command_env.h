#pragma once
// Fixtures for the command tests: a scratch home folder, an application handle that records what
// the commands ask of the host, and a recorder of program starts.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace parvela::testing {

// The shared temporary home, with the configuration folder's paths.
class ScratchHome : public TempHome {
 public:
  std::filesystem::path config_folder() const { return config_home() / "com.brissom.parvela"; }
  std::filesystem::path config_file() const { return config_folder() / "parvela.json"; }
};

class FakeApp : public AppHandle {
 public:
  std::string identifier() const override { return "com.brissom.parvela"; }
  void hide_main_window() override { ++hides; }
  std::optional<std::filesystem::path> pick_file_dialog(const DialogSettings& s) override;
  std::optional<std::filesystem::path> pick_folder_dialog(const DialogSettings& s) override;
  Result<void> send_window_message(const std::string& label, const WindowRequest& r) override;

  int hides = 0;
  std::vector<std::string> dialogs;  // "file: TITLE" or "folder: TITLE"
  std::deque<std::optional<std::filesystem::path>> picks;
  std::vector<std::string> window_requests;  // "LABEL set_always_on_top true", "LABEL start_drag"
  std::optional<std::string> window_failure;  // makes send_window_message fail with this text

 private:
  std::optional<std::filesystem::path> next_pick(const std::string& dialog);
};

// Program starts are recorded, not made, while one of these lives.
class StartRecorder {
 public:
  StartRecorder();
  ~StartRecorder();
  std::vector<ProgramStart> starts;
  std::optional<std::string> failure;  // makes every start fail with this text

 private:
  ProgramStartHook previous_;
};

// A call of the dispatcher with its answer caught.
struct Answer {
  bool handled = false;
  int responses = 0;
  std::optional<Json> ok;
  std::optional<std::string> error;
};
Answer dispatch(AppHandle& app, const std::string& name, CallBody body = Json::object(),
                CallingWebview webview = {"main", "main", {"main"}});

}  // namespace parvela::testing
