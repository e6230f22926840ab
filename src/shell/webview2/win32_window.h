#pragma once
// The program's window on Win32, made from a window record: no system frame or title bar (the
// page draws its own top bar), resizable from its edges, centred, with a minimum size. It knows
// nothing of the web view that the page host puts inside it.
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
    // The client area changed size; the web view follows it.
    std::function<void(const RECT& client)> resized;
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

  void show();
  void hide();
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

  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  SIZE min_client_{};
  Callbacks callbacks_;
};

// A Win32 icon from straight-alpha RGBA rows (top first); the caller destroys it.
HICON icon_from_rgba(const std::uint8_t* rgba, int width, int height);

}  // namespace parvela::shell::webview2
