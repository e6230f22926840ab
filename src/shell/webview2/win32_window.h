#pragma once
// The program's window on Win32, made from a window record: no system frame or title bar (the
// page draws its own top bar), resizable from its edges, centred, with a minimum size. The record's
// sizes are logical pixels, scaled by the window's DPI. It knows nothing of the web view that the
// page host puts inside it, only where the page lies and when the page should be told something.
#include <windows.h>

#include <functional>
#include <memory>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/window_event.h"

namespace parvela::shell::webview2 {

class Win32Window {
 public:
  struct Callbacks {
    // A close request; answers true to keep the window open.
    std::function<bool()> close_requested;
    // The page's area changed (page_area()); the web view follows it.
    std::function<void(const RECT& page_area)> resized;
    // The window was shown, restored, focused or activated: the keys go into the page.
    std::function<void()> focus_page;
    // Whether the page can be seen: false while the window is hidden or minimised.
    std::function<void(bool)> page_visible;
    // The window moved on the screen.
    std::function<void()> moved;
    // Every other event of the window (moved, focus, destroyed, ...).
    std::function<void(WindowEvent)> event;
  };

  // Creates the window (shown when the record says so). The icon is the 16 x 16 RGBA picture.
  static Result<std::unique_ptr<Win32Window>> create(const WindowConfig& config,
                                                     const WindowIcon& icon, Callbacks callbacks);
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;
  ~Win32Window();

  HWND hwnd() const { return hwnd_; }
  // The client area less the resize band along the top edge (none while maximised): the web
  // view, a child window, would otherwise cover the band and take its presses.
  RECT page_area() const;

  void show();
  void hide();
  void minimize();
  void unminimize();
  void focus();
  void set_always_on_top(bool enabled);
  // A move drag with the left button that is held now; nothing when it is not held.
  void start_dragging();
  void toggle_maximize();

  // The window's class name, for finding it from outside (tests, a second instance).
  static constexpr const wchar_t* class_name = L"ParvelaWindow";

 private:
  Win32Window(const WindowConfig& config, Callbacks callbacks);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT hit_test(LPARAM lparam) const;
  // The frame's borders around the client area at the window's DPI (no caption, no top border).
  RECT frame() const;
  int top_band() const;
  int scaled(int logical) const { return MulDiv(logical, static_cast<int>(dpi_), 96); }
  void focus_page() const;

  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  SIZE min_client_{};  // logical pixels
  bool resizable_ = true;
  UINT dpi_ = 96;
  bool minimised_ = false;
  Callbacks callbacks_;
};

// Per-monitor DPI awareness for the process, before its first window: v2 where the system has it,
// else the older forms. A process without any is stretched, blurred, on every scaled display.
void make_process_dpi_aware();

// A Win32 icon from straight-alpha RGBA rows (top first); the caller destroys it.
HICON icon_from_rgba(const std::uint8_t* rgba, int width, int height);

}  // namespace parvela::shell::webview2
