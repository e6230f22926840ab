#include "shell/webview2/win32_window.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/windows/win_util.h"
#include "shell/resize_edges.h"

namespace parvela::shell::webview2 {

namespace {

// A thick frame gives the edges their resizing and the window its shadow and taskbar button;
// the caption is taken away in WM_NCCALCSIZE, so the page's own top bar is the window's top.
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;

ATOM register_class() {
  static ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window in create()
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512));
    // The page's own background: what shows before it has drawn, and the top resize band.
    wc.hbrBackground = CreateSolidBrush(RGB(0x10, 0x13, 0x1d));
    wc.lpszClassName = Win32Window::class_name;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

template <class Fn>
Fn user32_function(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT dpi_of(HWND hwnd) {
  static const auto for_window = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (for_window)
    if (UINT dpi = for_window(hwnd)) return dpi;
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

void make_process_dpi_aware() {
  using ContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = user32_function<ContextFn>("SetProcessDpiAwarenessContext")) {
    // wine 8 refuses v2 (ERROR_INVALID_PARAMETER); "access denied" means it is set already.
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) ||
        GetLastError() == ERROR_ACCESS_DENIED)
      return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using AwarenessFn = HRESULT(WINAPI*)(int);
    auto set = reinterpret_cast<AwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    constexpr int per_monitor = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
    HRESULT done = set ? set(per_monitor) : E_NOTIMPL;
    if (SUCCEEDED(done) || done == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

HICON icon_from_rgba(const std::uint8_t* rgba, int width, int height) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i) {  // RGBA -> BGRA
    out[i * 4 + 0] = rgba[i * 4 + 2];
    out[i * 4 + 1] = rgba[i * 4 + 1];
    out[i * 4 + 2] = rgba[i * 4 + 0];
    out[i * 4 + 3] = rgba[i * 4 + 3];
  }
  std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((width + 15) / 16 * 2) * height, 0);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

Win32Window::Win32Window(const WindowConfig& config, Callbacks callbacks)
    : min_client_{config.min_width, config.min_height},
      resizable_(config.resizable),
      callbacks_(std::move(callbacks)) {}

Win32Window::~Win32Window() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (icon_) DestroyIcon(icon_);
}

Result<std::unique_ptr<Win32Window>> Win32Window::create(const WindowConfig& config,
                                                         const WindowIcon& icon,
                                                         Callbacks callbacks) {
  if (!register_class()) return win::fail_last();
  std::unique_ptr<Win32Window> window(new Win32Window(config, std::move(callbacks)));
  DWORD ex_style = config.always_on_top ? WS_EX_TOPMOST : 0;
  if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  DWORD style = window_style;
  if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  HWND hwnd = CreateWindowExW(ex_style, class_name, win::widen(config.title).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, config.width, config.height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return win::fail_last();
  window->hwnd_ = hwnd;
  window->dpi_ = dpi_of(hwnd);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::procedure));
  // Let the frame be worked out again without its caption, then size the client area as the
  // record says and centre the window on the work area of its screen.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT frame = window->frame();
  int width = window->scaled(config.width) + frame.left + frame.right;
  int height = window->scaled(config.height) + frame.top + frame.bottom;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  int x = work.left, y = work.top;
  if (config.center) {
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  }
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    window->icon_ = icon_from_rgba(icon.rgba.data(), icon.width, icon.height);
    if (window->icon_)
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->icon_));
  }
  if (config.maximized) ShowWindow(hwnd, SW_MAXIMIZE);
  if (config.visible) {
    ShowWindow(hwnd, config.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (config.focus) window->focus();
  }
  return window;
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

RECT Win32Window::frame() const {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = user32_function<AdjustFn>("AdjustWindowRectExForDpi");
  RECT r{0, 0, 0, 0};
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE));
  DWORD ex_style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE));
  if (!adjust_for_dpi || !adjust_for_dpi(&r, style, FALSE, ex_style, dpi_))
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  // The caption and the top border go (WM_NCCALCSIZE): the top edge is the client area's.
  return {-r.left, 0, r.right, r.bottom};
}

int Win32Window::top_band() const {
  if (!resizable_ || IsZoomed(hwnd_)) return 0;
  return scaled(resize_band);
}

RECT Win32Window::page_area() const {
  RECT area{};
  GetClientRect(hwnd_, &area);
  area.top = std::min<LONG>(top_band(), area.bottom);
  return area;
}

LRESULT Win32Window::hit_test(LPARAM lparam) const {
  LRESULT hit = DefWindowProcW(hwnd_, WM_NCHITTEST, 0, lparam);
  // No caption: what the system would call the caption or the top border is the page's area.
  if (hit == HTCAPTION || hit == HTSYSMENU || hit == HTMINBUTTON || hit == HTMAXBUTTON ||
      hit == HTCLOSE)
    hit = HTCLIENT;
  if (hit != HTCLIENT) return hit;
  // The top edge's band, which the web view leaves free (page_area()), resizes like the others.
  POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ScreenToClient(hwnd_, &at);
  if (at.y < 0 || at.y >= top_band()) return HTCLIENT;
  RECT client{};
  GetClientRect(hwnd_, &client);
  int corner = scaled(resize_corner);
  if (at.x < corner) return HTTOPLEFT;
  if (at.x >= client.right - corner) return HTTOPRIGHT;
  return HTTOP;
}

void Win32Window::focus_page() const {
  if (callbacks_.focus_page && IsWindowVisible(hwnd_) && !IsIconic(hwnd_)) callbacks_.focus_page();
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam && !IsIconic(hwnd_)) {
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        RECT& client = params->rgrc[0];
        if (IsZoomed(hwnd_)) {
          // A maximised window reaches past its screen by its frame: the page is the work area.
          MONITORINFO monitor{};
          monitor.cbSize = sizeof monitor;
          if (GetMonitorInfoW(MonitorFromRect(&client, MONITOR_DEFAULTTONEAREST), &monitor))
            IntersectRect(&client, &client, &monitor.rcWork);
          return 0;
        }
        // Keep the side and bottom borders (the resizing edges), drop the caption. Worked out
        // from the style and the DPI alone, as WM_GETMINMAXINFO does.
        RECT f = frame();
        client.left += f.left;
        client.right -= f.right;
        client.bottom -= f.bottom;
        return 0;
      }
      break;
    case WM_NCHITTEST:
      return hit_test(lparam);
    case WM_GETMINMAXINFO: {
      // Never from the live rectangles: minimised, they are the icon's, not the window's.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      RECT f = frame();
      if (min_client_.cx > 0) info->ptMinTrackSize.x = scaled(min_client_.cx) + f.left + f.right;
      if (min_client_.cy > 0) info->ptMinTrackSize.y = scaled(min_client_.cy) + f.top + f.bottom;
      return 0;
    }
    case WM_SIZE: {
      if (wparam == SIZE_MINIMIZED) {
        minimised_ = true;
        if (callbacks_.page_visible) callbacks_.page_visible(false);
      } else {
        if (callbacks_.resized) callbacks_.resized(page_area());
        if (callbacks_.page_visible && IsWindowVisible(hwnd_)) callbacks_.page_visible(true);
        if (std::exchange(minimised_, false)) focus_page();
      }
      if (callbacks_.event) callbacks_.event(Resized{});
      return 0;
    }
    case WM_SHOWWINDOW:
      if (callbacks_.page_visible) callbacks_.page_visible(wparam && !IsIconic(hwnd_));
      break;
    case WM_MOVE:
      if (callbacks_.moved) callbacks_.moved();
      if (callbacks_.event) callbacks_.event(Moved{});
      return 0;
    case WM_ACTIVATE: {
      LRESULT done = DefWindowProcW(hwnd_, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) focus_page();
      return done;
    }
    case WM_SETFOCUS:
      focus_page();
      if (callbacks_.event) callbacks_.event(FocusChanged{true});
      return 0;
    case WM_KILLFOCUS:
      if (callbacks_.event) callbacks_.event(FocusChanged{false});
      break;
    case WM_DPICHANGED: {
      // The system's suggested rectangle keeps the window's logical size on the new screen.
      dpi_ = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      if (callbacks_.event) callbacks_.event(ScaleFactorChanged{});
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lparam && lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0 &&
          callbacks_.event)
        callbacks_.event(ThemeChanged{});
      break;
    case WM_CLOSE:
      // Whatever asks (Alt+F4, the taskbar, another program): the handlers decide.
      if (callbacks_.close_requested && callbacks_.close_requested()) return 0;
      break;
    case WM_DESTROY: {
      if (callbacks_.event) callbacks_.event(Destroyed{});
      HWND gone = std::exchange(hwnd_, nullptr);
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return DefWindowProcW(gone, message, wparam, lparam);
    }
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::show() {
  ShowWindow(hwnd_, SW_SHOW);
  focus_page();
}

void Win32Window::hide() { ShowWindow(hwnd_, SW_HIDE); }

void Win32Window::minimize() { ShowWindow(hwnd_, SW_MINIMIZE); }

void Win32Window::unminimize() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}

void Win32Window::focus() {
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  // The window may have had the focus already, so no WM_SETFOCUS tells the page.
  focus_page();
}

void Win32Window::set_always_on_top(bool enabled) {
  SetWindowPos(hwnd_, enabled ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Window::start_dragging() {
  // The press that asked for it must still be held, or the move would follow a free pointer.
  if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) return;
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  // Posted: the system's move loop then runs after this call has answered the page.
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Win32Window::toggle_maximize() { ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); }

}  // namespace parvela::shell::webview2
