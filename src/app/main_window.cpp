/*
 * Finds the main window through the shell, hides, shows and handles its events, and carries out
 * commands' window requests. A window counts as main only when the webview "main" exists and its
 * window hosts no webview of another label. A drag's entering and moving emit
 * "parvela-files-dragging" true and its leaving false; a drop turns each path into UTF-8 text,
 * serialises {"paths":[...]}, parses it back and emits that value. A close request is stopped and
 * turned into a hide, so the window goes to the tray or is minimised.
 */
#include "app/main_window.h"

#include "platform/utf8.h"
#ifdef _WIN32
#include "platform/windows/win_util.h"
#endif

namespace parvela {

namespace {

using Json = nlohmann::ordered_json;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string serialize_drop_payload(const DropPayload& payload) {
  Json object{{"paths", payload.paths}};
  // Indent -1 gives compact output, ensure_ascii false keeps non-ASCII characters as UTF-8, and
  // the replace handler writes U+FFFD for invalid bytes instead of throwing.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> dropped_paths_to_text(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
#ifdef _WIN32
  // UTF-16 code units; an unpaired surrogate becomes U+FFFD.
  for (const auto& path : paths) texts.push_back(win::narrow(path.native()));
#else
  for (const auto& path : paths) texts.push_back(utf8_lossy(path.native()));
#endif
  return texts;
}

std::optional<std::string> main_window(const Shell& shell) {
  auto window = shell.webview_window(main_window_label);
  if (!window) return std::nullopt;
  // Any other label among the window's webviews means no main window; for example, webviews "main"
  // and "panel" in window "main" give none.
  for (const auto& webview : shell.window_webviews(*window))
    if (webview != *window) return std::nullopt;
  return window;
}

void hide_main_window(Shell& shell) {
  auto window = main_window(shell);
  if (!window) return;
  // A hidden window comes back only through the tray icon: where no notification area shows
  // it, the window is minimised instead and stays in the task bar.
  if (shell.tray_icon_shown())
    (void)shell.hide_window(*window);
  else
    (void)shell.minimize_window(*window);
}

void show_main_window(Shell& shell) {
  auto window = main_window(shell);
  if (!window) return;
  (void)shell.show_window(*window);
  (void)shell.unminimize_window(*window);
  (void)shell.focus_window(*window);
}

void on_main_window_event(Shell& shell, WindowEvent& event) {
  std::visit(
      Overloaded{
          [&](const DragEntered&) { (void)shell.emit(files_dragging_event, true); },
          [&](const DragMoved&) { (void)shell.emit(files_dragging_event, true); },
          [&](const DragDropped& drop) {
            // Sent as the parsed payload: the shell writes it into the page as JSON.
            DropPayload payload{dropped_paths_to_text(drop.paths)};
            (void)shell.emit(files_dropped_event, Json::parse(serialize_drop_payload(payload)));
          },
          [&](const DragLeft&) { (void)shell.emit(files_dragging_event, false); },
          [&](CloseRequested& close) {
            // Preventing the close keeps the window alive, so the hide that follows has a window
            // to act on.
            close.prevent_close();
            hide_main_window(shell);
          },
          [](const auto&) {},
      },
      event);
}

Result<void> carry_out_window_request(Shell& shell, const std::string& window_label,
                                      const WindowRequest& request) {
  switch (request.kind) {
    case WindowRequest::Kind::set_always_on_top:
      return shell.set_always_on_top(window_label, request.enabled);
    case WindowRequest::Kind::start_drag:
      return shell.start_dragging(window_label);
  }
  // Reached only with a Kind value outside the two cases; the request then succeeds without doing
  // anything.
  return {};
}

void attach_main_window_handler(Shell& shell) {
  auto window = main_window(shell);
  if (!window) return;
  // The handler captures the shell by reference, so the shell must outlive every event it
  // receives.
  shell.on_window_event(*window,
                        [&shell](WindowEvent& event) { on_main_window_event(shell, event); });
}

}  // namespace parvela
