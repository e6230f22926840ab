/*
 * FakeApp answers file and folder dialogs from a queue of canned picks and records each dialog and
 * window request as text. StartRecorder swaps in a program-start hook for its lifetime and puts
 * the previous one back when destroyed. dispatch builds one CommandCall and catches whatever its
 * responder is given.
 */
#include "support/command_env.h"

#include "commands/command_dispatcher.h"

namespace parvela::testing {

std::optional<std::filesystem::path> FakeApp::next_pick(const std::string& dialog) {
  dialogs.push_back(dialog);
  // The dialog is recorded before this check, so an empty queue still logs it and then reads as a
  // cancelled dialog.
  if (picks.empty()) return std::nullopt;
  auto pick = picks.front();
  picks.pop_front();
  return pick;
}

std::optional<std::filesystem::path> FakeApp::pick_file_dialog(const DialogSettings& s) {
  return next_pick("file: " + s.title);
}

std::optional<std::filesystem::path> FakeApp::pick_folder_dialog(const DialogSettings& s) {
  return next_pick("folder: " + s.title);
}

Result<void> FakeApp::send_window_message(const std::string& label, const WindowRequest& r) {
  // A set failure wins over recording, so a failed request leaves no entry in window_requests.
  if (window_failure) return fail(*window_failure);
  if (r.kind == WindowRequest::Kind::set_always_on_top)
    window_requests.push_back(label + " set_always_on_top " + (r.enabled ? "true" : "false"));
  else
    window_requests.push_back(label + " start_drag");
  return {};
}

StartRecorder::StartRecorder() {
  // The replaced hook is kept and restored by the destructor, so recorders nest; a start is
  // recorded even when failure makes it fail.
  previous_ = set_program_start_hook([this](const ProgramStart& start) -> Result<void> {
    starts.push_back(start);
    if (failure) return fail(*failure);
    return {};
  });
}

StartRecorder::~StartRecorder() { set_program_start_hook(std::move(previous_)); }

Answer dispatch(AppHandle& app, const std::string& name, CallBody body, CallingWebview webview) {
  Answer answer;
  Answer when_returned;
  {
    CommandCall call;
    call.name = name;
    call.body = std::move(body);
    call.app = &app;
    call.webview = std::move(webview);
    // answer is captured by reference, so this responder is valid only inside dispatch; responses
    // counts every call, so a test can tell a double answer from a single one.
    call.responder = [&answer](Result<Json> result) {
      ++answer.responses;
      if (result)
        answer.ok = std::move(result).value();
      else
        answer.error = std::move(result).error();
    };
    answer.handled = command_dispatcher(std::move(call));
    // What the dispatcher did; a call it left unanswered is answered as dropped when it goes.
    when_returned = answer;
  }
  return when_returned;
}

}  // namespace parvela::testing
