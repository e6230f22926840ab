// parvela-events: the shell's event rules for a page that runs outside the program (the browser
// tests). One JSON request per line on stdin, one answer per line on stdout, flushed at once:
//   {"cmd": "plugin:event|listen" | "plugin:event|unlisten", "args": {...}}
//       the page's call, routed as the program routes it (grant table, arguments, registry);
//       answers {"ok": VALUE} or {"error": TEXT}
//   {"emit": NAME, "target": {"kind": "Any"} | {"kind": "Window"|"Webview", "label": ...}}
//       which of the page's handlers an emit of NAME to that target reaches, in delivery order:
//       {"ok": [HANDLER_ID, ...]} or {"error": TEXT}
// The page is the program's own page in the window and webview "main".
#include <cstdio>
#include <iostream>
#include <string>

#include "shell/ipc.h"

namespace {

using parvela::Json;

void write_line(const Json& answer) {
  std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

Json answer_json(const parvela::Result<Json>& result) {
  return result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
}

// The page's window, nothing more: no window operation and no emit reaches this far.
class PageOnlyShell : public parvela::Shell {
 public:
  explicit PageOnlyShell(parvela::AppContext context) : context_(std::move(context)) {}
  const parvela::AppContext& context() const override { return context_; }
  std::optional<std::string> webview_window(std::string_view label) const override {
    if (label == "main") return "main";
    return std::nullopt;
  }
  std::vector<std::string> window_webviews(std::string_view label) const override {
    if (label == "main") return {"main"};
    return {};
  }
  parvela::Result<void> show_window(std::string_view) override { return refused(); }
  parvela::Result<void> hide_window(std::string_view) override { return refused(); }
  parvela::Result<void> minimize_window(std::string_view) override { return refused(); }
  parvela::Result<void> unminimize_window(std::string_view) override { return refused(); }
  parvela::Result<void> focus_window(std::string_view) override { return refused(); }
  parvela::Result<void> set_always_on_top(std::string_view, bool) override { return refused(); }
  parvela::Result<void> start_dragging(std::string_view) override { return refused(); }
  parvela::Result<void> toggle_maximize(std::string_view) override { return refused(); }
  bool tray_icon_shown() const override { return false; }
  unsigned on_window_event(std::string, parvela::WindowEventHandler) override { return 0; }
  parvela::Result<void> emit_to(const parvela::EventTarget&, std::string_view,
                                const Json&) override {
    return refused();
  }
  parvela::Result<void> request_exit(int) override { return refused(); }

 private:
  static parvela::Result<void> refused() { return parvela::fail("parvela-events has no window"); }
  parvela::AppContext context_;
};

class NoApp : public parvela::AppHandle {
 public:
  std::string identifier() const override { return "com.brissom.parvela"; }
  void hide_main_window() override {}
  std::optional<std::filesystem::path> pick_file_dialog(const parvela::DialogSettings&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> pick_folder_dialog(const parvela::DialogSettings&) override {
    return std::nullopt;
  }
  parvela::Result<void> send_window_message(const std::string&,
                                            const parvela::WindowRequest&) override {
    return parvela::fail("parvela-events has no window");
  }
  std::string startup_id(const parvela::StartupSubject&) override { return {}; }
};

// Who an emit reaches: the name rule first, as the shell checks it before delivering.
parvela::Result<Json> reached(const parvela::EventRegistry& events, const Json& request) {
  const Json& name = request["emit"];
  if (!name.is_string()) return parvela::fail("\"emit\" must be an event name");
  const std::string& event = name.get_ref<const std::string&>();
  if (!parvela::is_valid_event_name(event)) return parvela::fail("invalid event name " + event);
  parvela::EventTarget target = parvela::EventTarget::any();
  if (request.contains("target")) target = PARVELA_TRY(parvela::event_target_from_json(request["target"]));
  Json handlers = Json::array();
  for (const auto& delivery : events.deliveries(event, target)) handlers.push_back(delivery.handler_id);
  return handlers;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  auto context = parvela::build_app_context({});
  if (!context) {
    std::fprintf(stderr, "parvela-events: %s\n", context.error().c_str());
    return 2;
  }
  PageOnlyShell shell(std::move(*context));
  parvela::EventRegistry events;
  NoApp app;
  // Only the shell's own event commands: the program's commands are parvela-ipc's.
  parvela::IpcRouter router(shell, events, app, [](parvela::CommandCall&&) { return false; });
  const parvela::CallOrigin page{.local = true,
                                 .url = "parvela://localhost/index.html",
                                 .window_label = "main",
                                 .webview_label = "main"};

  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(line, nullptr, false);
    if (!request.is_object()) {
      write_line(Json{{"error", "request is not a JSON object"}});
    } else if (request.contains("emit")) {
      write_line(answer_json(reached(events, request)));
    } else if (request.contains("cmd") && request["cmd"].is_string()) {
      Json args = request.contains("args") ? request["args"] : Json::object();
      router.handle(request["cmd"].get<std::string>(), parvela::CallBody(std::move(args)), page,
                    [](parvela::Result<Json> result) { write_line(answer_json(result)); });
    } else {
      write_line(Json{{"error", "request names no \"cmd\" and no \"emit\""}});
    }
  }
  return 0;
}
