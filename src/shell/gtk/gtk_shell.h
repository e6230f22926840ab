#pragma once
// The shell on GTK 3 and WebKitGTK: windows with one web view each, the page's files served
// under our own scheme, the page's calls through a script message handler with reply, events
// into the page, and the window's file-drag notifications.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/events.h"
#include "platform/posix/glib_ptr.h"

namespace parvela::shell::gtk {

// Pages of the program are served from here and nowhere else.
inline constexpr const char* scheme = "parvela";
inline constexpr const char* local_origin = "parvela://localhost/";

class GtkShell final : public Shell, public Application {
 public:
  GtkShell(AppContext context, SetupStep setup, CommandHandler commands,
           AppHandleFactory app_handle);
  ~GtkShell() override;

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
  Result<void> request_exit(int code) override;

  // Application
  Result<int> run() override;

  struct Press {
    guint button = 0;
    guint32 time = 0;
  };

  // One file drag over a view, from the first report of its data to its drop or leave.
  struct FileDrag {
    GdkDragContext* context = nullptr;  // a reference, held until the next drag begins
    bool entered = false;
    bool drop_pending = false;
    bool finished = false;
    std::vector<std::filesystem::path> paths;
    PhysicalPosition position;
    guint leave_timer = 0;
  };

  struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* widget = nullptr;  // owned by GTK's toplevel list
    WebKitWebView* view = nullptr;
    std::string webview_label;
    std::optional<Press> last_press;
    std::optional<guint32> dragged_press;  // press time of the last move drag begun
    FileDrag drag;
    std::array<GdkWindow*, 4> resize_edges{};  // input only; top, bottom, left, right
    std::vector<std::pair<unsigned, WindowEventHandler>> handlers;
  };

  // Called from the GTK signal handlers.
  void dispatch_window_event(Window& window, WindowEvent event);
  void emit_drag(Window& window, std::string_view kind, const nlohmann::ordered_json& payload);
  void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void forget_page(Window& window);

 private:
  Result<void> create_window(const WindowConfig& config);
  Window* find_window(std::string_view label);
  const Window* find_window(std::string_view label) const;
  Result<Window*> window_or_error(std::string_view label);
  void start_loop();

  AppContext context_;
  SetupStep setup_;
  CommandHandler commands_;
  AppHandleFactory app_handle_factory_;
  std::unique_ptr<AppHandle> app_handle_;
  std::unique_ptr<IpcRouter> router_;
  EventRegistry events_;
  std::vector<std::unique_ptr<Window>> windows_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::optional<std::string> start_failure_;
  unsigned next_handler_id_ = 1;
};

}  // namespace parvela::shell::gtk
