/*
 * Stands in for the Shell with plain public containers that tests set up and read directly. Window
 * and webview lookups read two maps. Each window request appends a "verb label" line to requests
 * and then fails when fail_window_requests is set. Events that pass the name check go into
 * emitted, and window event handlers are stored in handlers for a test to reach.
 */
#pragma once
// A Shell that records what the program asks of it, for the toolkit-free tests of the program's
// window rules and the call routing. Holds one window "main" with one webview "main" unless told
// otherwise.
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace parvela::testing {

class RecordingShell : public Shell {
 public:
  // The app context is built from an empty argument list and dereferenced unchecked, so building
  // it from no input must yield a value.
  RecordingShell() : context_(*build_app_context({})) {}

  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };

  // The two maps are kept in step by hand. The defaults pair webview main with window main in both
  // directions, so a test that adds a webview should update both.
  std::map<std::string, std::string> webview_to_window{{"main", "main"}};
  std::map<std::string, std::vector<std::string>> window_to_webviews{{"main", {"main"}}};
  std::vector<std::string> requests;  // "show main", "hide main", ...
  std::vector<Emitted> emitted;
  std::vector<std::pair<std::string, WindowEventHandler>> handlers;
  bool fail_window_requests = false;
  bool tray_shown = true;  // whether a notification area shows the program's icon

  const AppContext& context() const override { return context_; }
  std::optional<std::string> webview_window(std::string_view label) const override {
    auto found = webview_to_window.find(std::string(label));
    if (found == webview_to_window.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> window_webviews(std::string_view label) const override {
    auto found = window_to_webviews.find(std::string(label));
    // An unknown window yields an empty list rather than an error.
    return found == window_to_webviews.end() ? std::vector<std::string>{} : found->second;
  }
  Result<void> show_window(std::string_view l) override { return record("show", l); }
  Result<void> hide_window(std::string_view l) override { return record("hide", l); }
  Result<void> minimize_window(std::string_view l) override { return record("minimize", l); }
  Result<void> unminimize_window(std::string_view l) override { return record("unminimize", l); }
  Result<void> focus_window(std::string_view l) override { return record("focus", l); }
  Result<void> set_always_on_top(std::string_view l, bool on) override {
    // The flag's value is part of the logged verb, for example "keep_above main" or "keep_normal
    // main".
    return record(on ? "keep_above" : "keep_normal", l);
  }
  Result<void> start_dragging(std::string_view l) override { return record("start_dragging", l); }
  Result<void> toggle_maximize(std::string_view l) override { return record("toggle_maximize", l); }
  bool tray_icon_shown() const override { return tray_shown; }
  unsigned on_window_event(std::string label, WindowEventHandler handler) override {
    handlers.emplace_back(std::move(label), std::move(handler));
    // The id is the handler count after insertion, so the first registration gets 1 and the second
    // gets 2.
    return static_cast<unsigned>(handlers.size());
  }
  Result<void> emit_to(const EventTarget&, std::string_view event,
                       const nlohmann::ordered_json& payload) override {
    // The target is ignored. An invalid name appends nothing and makes the call fail.
    if (!is_valid_event_name(event)) return fail("invalid event name");
    emitted.push_back({std::string(event), payload});
    return {};
  }
  // Exit requests succeed and leave no record; subclasses override this to observe them.
  Result<void> request_exit(int) override { return {}; }

 private:
  Result<void> record(const char* what, std::string_view label) {
    requests.push_back(std::string(what) + " " + std::string(label));
    // The request is logged before the failure check, so a failed request still appears in
    // requests.
    if (fail_window_requests) return fail("window request failed");
    return {};
  }

  AppContext context_;
};

}  // namespace parvela::testing
