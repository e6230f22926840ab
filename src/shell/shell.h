#pragma once
// What the program's own code asks of the application shell: windows by label, their
// operations, one window's events, emitting events to the page, and the exit request.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/events.h"
#include "shell/window_event.h"

namespace parvela {

using WindowEventHandler = std::function<void(WindowEvent&)>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual const AppContext& context() const = 0;

  // The label of the window hosting a webview; none when no webview has that label.
  virtual std::optional<std::string> webview_window(std::string_view webview_label) const = 0;
  virtual std::vector<std::string> window_webviews(std::string_view window_label) const = 0;

  // On the event-loop thread each is carried out before it answers.
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> minimize_window(std::string_view label) = 0;
  virtual Result<void> unminimize_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool enabled) = 0;
  virtual Result<void> start_dragging(std::string_view label) = 0;
  virtual Result<void> toggle_maximize(std::string_view label) = 0;

  // True while a notification area shows one of the program's tray icons.
  virtual bool tray_icon_shown() const = 0;

  // The registration is handed to the event loop: it takes effect when the loop takes it up.
  // Answers the handler's id.
  virtual unsigned on_window_event(std::string window_label, WindowEventHandler handler) = 0;

  // Checks the name (is_valid_event_name), then delivers the payload to every listener that the
  // target reaches.
  virtual Result<void> emit_to(const EventTarget& target, std::string_view event,
                               const nlohmann::ordered_json& payload) = 0;
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) {
    return emit_to(EventTarget::any(), event, payload);
  }

  // Ends the event loop; the process then ends with `code`. Fails when no loop runs to take it.
  virtual Result<void> request_exit(int code) = 0;
};

}  // namespace parvela
