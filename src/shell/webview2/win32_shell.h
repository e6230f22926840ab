#pragma once
// The shell on Win32: windows made from the window records, each with a page host inside (the
// WebView2 web view, or none in the tests of the window and the tray), the message loop, the
// window's events and file drops, events into the page and the exit request.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/events.h"
#include "shell/webview2/file_drops.h"
#include "shell/webview2/win32_window.h"

namespace parvela::shell::webview2 {

// The program's pages are served at this origin and nowhere else. The name can never resolve, so
// nothing outside the program can answer for it; https makes the page a secure context.
inline constexpr std::string_view local_origin = "https://parvela.invalid/";
bool is_local_page(std::string_view url);

class Win32Shell;

// The web view inside one window.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Where the page lies in the window's client area (all of it but the top resize band).
  virtual void set_bounds(const RECT& area) = 0;
  // The keys go to the page: the window was shown, restored, focused or activated.
  virtual void focus() = 0;
  // False while the window is hidden or minimised.
  virtual void set_visible(bool visible) = 0;
  // The window moved on the screen.
  virtual void window_moved() = 0;
  // Runs a script in the page (events into the page).
  virtual void run_script(const std::string& script) = 0;
};

// What makes the web views. Without one, windows have no page (the tests of the window and the
// tray).
class PageEngine {
 public:
  virtual ~PageEngine() = default;
  // Before any window exists: whether web views can be made at all. A failure has already been
  // shown to the user; the program then stops.
  virtual Result<void> prepare() = 0;
  virtual Result<std::unique_ptr<PageHost>> attach(Win32Shell& shell, const std::string& label,
                                                   HWND window) = 0;
};

class Win32Shell final : public Shell, public Application {
 public:
  Win32Shell(AppContext context, SetupStep setup, CommandHandler commands,
             AppHandleFactory app_handle, std::unique_ptr<PageEngine> engine);
  ~Win32Shell() override;

  // Shell
  const AppContext& context() const override { return context_; }
  std::optional<std::string> webview_window(std::string_view webview_label) const override;
  std::vector<std::string> window_webviews(std::string_view window_label) const override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> minimize_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> set_always_on_top(std::string_view label, bool enabled) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  bool tray_icon_shown() const override;
  unsigned on_window_event(std::string window_label, WindowEventHandler handler) override;
  Result<void> emit_to(const EventTarget& target, std::string_view event,
                       const nlohmann::ordered_json& payload) override;
  // Any thread may ask; the loop ends when it takes the request.
  Result<void> request_exit(int code) override;

  // Application
  Result<int> run() override;

  // The engine may need the shell's own copy of the context, so it can come after construction.
  void set_engine(std::unique_ptr<PageEngine> engine) { engine_ = std::move(engine); }

  // From the page host: one call of the page, answered through `reply` exactly once.
  void handle_page_call(const std::string& window_label, const std::string& message,
                        const std::string& page_url, std::function<void(std::string)> reply);
  // From the page host: the page loaded anew and lost its listeners.
  void forget_page(const std::string& window_label);
  // From the page host: the web view cannot go on (its runtime went away); the loop ends with
  // the start failure code.
  void page_failed(const std::string& window_label, const std::string& error);

  // File drags over a window (from its drop target).
  void drag_entered(const std::string& label, std::vector<std::filesystem::path> paths, POINT client);
  void drag_moved(const std::string& label, POINT client);
  void drag_dropped(const std::string& label, std::vector<std::filesystem::path> paths, POINT client);
  void drag_left(const std::string& label);

  // The window's handle, for the page host and the tests.
  HWND window_handle(std::string_view label) const;

 private:
  struct Window;
  Window* find_window(std::string_view label);
  const Window* find_window(std::string_view label) const;
  Result<Window*> window_or_error(std::string_view label);
  Result<void> create_window(const WindowConfig& config);
  // Every handler sees the same event, so a close one of them prevents sticks.
  void dispatch_window_event(Window& window, WindowEvent& event);
  void emit_drag(Window& window, std::string_view kind, const nlohmann::ordered_json& payload);
  static LRESULT CALLBACK loop_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void run_pending();

  AppContext context_;
  SetupStep setup_;
  CommandHandler commands_;
  AppHandleFactory app_handle_factory_;
  std::unique_ptr<PageEngine> engine_;
  std::unique_ptr<AppHandle> app_handle_;
  std::unique_ptr<IpcRouter> router_;
  EventRegistry events_;
  std::vector<std::unique_ptr<Window>> windows_;
  HWND loop_window_ = nullptr;  // takes work handed to the loop
  std::vector<std::function<void()>> pending_;
  bool running_ = false;
  std::optional<std::string> failure_;
  unsigned next_handler_id_ = 1;
  bool ole_ = false;
};

}  // namespace parvela::shell::webview2
