/*
 * Implements the record file and application handle that parvela-ipc uses instead of a display.
 * RecordFile writes each JSON value as one line, flushed at once. When no file was opened, append
 * does nothing, so RecordingApp can write through it unconditionally. Both pickers draw from one
 * shared queue, so file and folder picks consume entries in call order.
 */
#include "recording_app.h"

#include <fstream>
#include <sstream>

#include "platform/filesystem.h"

namespace parvela::ipc {

RecordFile::~RecordFile() {
  if (file_) std::fclose(file_);
}

Result<void> RecordFile::open(const std::string& path) {
  // Append mode keeps lines from earlier runs and adds new ones at the end.
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) return fail("cannot open record file " + path);
  return {};
}

void RecordFile::append(const Json& line) {
  if (!file_) return;
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

std::string RecordingApp::identifier() const { return "com.brissom.parvela"; }

void RecordingApp::hide_main_window() {
  record_.append(Json{{"window", "hide"}, {"label", "main"}});
}

std::optional<std::filesystem::path> RecordingApp::next_pick() {
  // Each call consumes one entry, and both a drained queue and a null entry answer as a cancelled
  // pick; with ["/a", null], calls give /a, nothing, nothing.
  if (picks_.empty()) return std::nullopt;
  std::optional<std::string> pick = std::move(picks_.front());
  picks_.pop_front();
  if (!pick) return std::nullopt;
  return path_from_text(*pick);
}

std::optional<std::filesystem::path> RecordingApp::pick_file_dialog(const DialogSettings&) {
  return next_pick();
}

std::optional<std::filesystem::path> RecordingApp::pick_folder_dialog(const DialogSettings&) {
  return next_pick();
}

Result<void> RecordingApp::send_window_message(const std::string& window_label,
                                               const WindowRequest& request) {
  // Any request kind other than set_always_on_top is recorded as start_drag.
  if (request.kind == WindowRequest::Kind::set_always_on_top)
    record_.append(Json{{"window", "set_always_on_top"},
                        {"label", window_label},
                        {"enabled", request.enabled}});
  else
    record_.append(Json{{"window", "start_drag"}, {"label", window_label}});
  return {};
}

Result<std::deque<std::optional<std::string>>> read_picks(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fail("cannot read picks file " + path);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns malformed text into a discarded value, which fails the array
  // check below.
  Json list = Json::parse(text.str(), nullptr, false);
  if (!list.is_array()) return fail("picks file " + path + " must hold a JSON array");
  std::deque<std::optional<std::string>> picks;
  for (const Json& element : list) {
    if (element.is_null())
      picks.emplace_back(std::nullopt);
    else if (element.is_string())
      picks.emplace_back(element.get<std::string>());
    else
      return fail("picks file " + path + ": every element must be a path text or null");
  }
  return picks;
}

}  // namespace parvela::ipc
