#pragma once
// parvela-ipc's application handle: no window and no dialogs. Window requests and program starts
// are appended to a record file when one is given; picker answers come from a list, the startup
// id from the command line.
#include <cstdio>
#include <deque>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/command_call.h"

namespace parvela::ipc {

class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();
  Result<void> open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  // One JSON line, flushed at once so a reader sees it before the call is answered.
  void append(const Json& line);

 private:
  std::FILE* file_ = nullptr;
};

class RecordingApp : public AppHandle {
 public:
  RecordingApp(RecordFile& record, std::deque<std::optional<std::string>> picks,
               std::string startup_id = {})
      : record_(record), picks_(std::move(picks)), startup_id_(std::move(startup_id)) {}

  std::string identifier() const override;
  void hide_main_window() override;
  std::optional<std::filesystem::path> pick_file_dialog(const DialogSettings& settings) override;
  std::optional<std::filesystem::path> pick_folder_dialog(const DialogSettings& settings) override;
  Result<void> send_window_message(const std::string& window_label,
                                   const WindowRequest& request) override;
  // No display here: the id given with --startup-id, or none.
  std::string startup_id(const StartupSubject&) override { return startup_id_; }

 private:
  std::optional<std::filesystem::path> next_pick();

  RecordFile& record_;
  std::deque<std::optional<std::string>> picks_;
  std::string startup_id_;
};

// Reads a picks file: a JSON array whose elements are path texts or null.
Result<std::deque<std::optional<std::string>>> read_picks(const std::string& path);

}  // namespace parvela::ipc
