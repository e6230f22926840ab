// The Windows program's window and tray without a web view: the real shell, the real setup step
// (tray menu, tray icon, main-window handler) and the real message loop, driven from a second
// thread the way the system and the user would drive them.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/setup_app.h"
#include "app/win32_app_handle.h"
#include "commands/command_dispatcher.h"
#include "shell/webview2/tray.h"
#include "shell/webview2/webview2_engine.h"
#include "shell/webview2/win32_shell.h"
#include "file_drag.h"
#include "window_texts.h"

namespace {

using namespace parvela;
using shell::webview2::Win32Shell;
using test::FileData;
using test::Source;

// Set when a message posted at the end of the setup step arrives: every registration the setup
// step handed to the loop (posted before it) has been taken up by then.
constexpr UINT ready_message = WM_APP + 77;

struct Host {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND marker = nullptr;
  std::unique_ptr<Win32Shell> shell;
  // The main window's events, as a second handler beside the program's sees them.
  std::mutex events_lock;
  std::vector<WindowEvent> events;

  std::vector<WindowEvent> seen() {
    std::lock_guard lock(events_lock);
    return events;
  }

  Host() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == ready_message) SetEvent(reinterpret_cast<HANDLE>(wparam));
      return DefWindowProcW(hwnd, message, wparam, lparam);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ParvelaTestMarker";
    RegisterClassW(&wc);
    marker = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    auto context = build_app_context(FrontendAssetTable{});
    EXPECT_TRUE(context) << context.error();
    shell = std::make_unique<Win32Shell>(
        std::move(*context),
        [this](parvela::Shell& s) -> Result<void> {
          PARVELA_TRY(setup_app(s));
          s.on_window_event("main", [this](WindowEvent& event) {
            std::lock_guard lock(events_lock);
            events.push_back(event);
          });
          PostMessageW(marker, ready_message, reinterpret_cast<WPARAM>(ready), 0);
          return {};
        },
        [](CommandCall&& call) { return command_dispatcher(std::move(call)); },
        [](parvela::Shell& s) { return std::make_unique<Win32AppHandle>(s); }, nullptr);
  }
  ~Host() {
    shell.reset();
    DestroyWindow(marker);
    CloseHandle(ready);
  }

  // Runs the loop on this thread and `scenario` on another once the setup step is done; answers
  // the loop's exit code. The scenario ends the loop itself.
  Result<int> run(std::function<void(HWND main)> scenario) {
    std::thread driver([&] {
      if (WaitForSingleObject(ready, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the setup step did not finish";
        (void)shell->request_exit(99);
        return;
      }
      scenario(shell->window_handle("main"));
    });
    auto code = shell->run();
    driver.join();
    return code;
  }
};

// Waits until `done` holds, for as long as a slow machine needs.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

HWND own_window(const wchar_t* class_name) {
  for (const auto& top : screen::top_windows(GetCurrentProcessId()))
    if (top.class_name == class_name) return top.hwnd;
  return nullptr;
}

bool tray_icon_present(HWND tray_window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_window;
  data.uID = shell::webview2::tray_icon_uid;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

SIZE client_size(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

TEST(Win32Window, OpensFramelessAtItsSizeCentredAndKeepsItsMinimum) {
  Host host;
  auto code = host.run([&](HWND main) {
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(IsWindowVisible(main));
    SIZE size = client_size(main);
    EXPECT_EQ(size.cx, 990);
    EXPECT_EQ(size.cy, 598);
    // No caption: the client area begins at the window's top edge.
    RECT window{}, client{};
    GetWindowRect(main, &window);
    GetClientRect(main, &client);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    EXPECT_EQ(origin.y, window.top);
    EXPECT_TRUE(GetWindowLongW(main, GWL_STYLE) & WS_THICKFRAME) << "not resizable from its edges";
    // Centred on the work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_NEAR((window.left + window.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);

    // Asked to be far smaller, it stays at its minimum.
    SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    size = client_size(main);
    EXPECT_EQ(size.cx, 700);
    EXPECT_EQ(size.cy, 410);
    // Larger works as usual.
    SetWindowPos(main, nullptr, 0, 0, 1100, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_GT(client_size(main).cx, 990);
    (void)host.shell->request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

// Moved to a screen of another scale, the window takes the system's suggested rectangle, and its
// minimum follows the new DPI.
TEST(Win32Window, ADpiChangeTakesTheSuggestedRectangleAndScalesTheMinimum) {
  Host host;
  auto code = host.run([&](HWND main) {
    ASSERT_NE(main, nullptr);
    RECT suggested{40, 30, 40 + 1200, 30 + 720};  // within the test's 1280 x 800 screen
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT window{};
    GetWindowRect(main, &window);
    EXPECT_EQ(window.left, suggested.left);
    EXPECT_EQ(window.top, suggested.top);
    EXPECT_EQ(window.right, suggested.right);
    EXPECT_EQ(window.bottom, suggested.bottom);
    SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SIZE size = client_size(main);
    EXPECT_EQ(size.cx, 1050);
    EXPECT_EQ(size.cy, 615);
    (void)host.shell->request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Win32Window, CloseRequestHidesAndTheExitRequestEndsWithItsCode) {
  Host host;
  auto code = host.run([&](HWND main) {
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(IsWindowVisible(main));
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(main)) << "the close request destroyed the window";
    EXPECT_FALSE(IsWindowVisible(main));
    // Again while hidden: nothing changes.
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsWindowVisible(main));
    // The system's own close (Alt+F4, the taskbar) goes the same way.
    show_main_window(*host.shell);
    SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(host.shell->request_exit(42));
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 42);
  // After the loop there is none to take a request.
  EXPECT_FALSE(host.shell->request_exit(0));
}

TEST(Win32Window, AlwaysOnTopSetsAndClearsTheTopmostStyle) {
  Host host;
  auto code = host.run([&](HWND main) {
    auto topmost = [&] { return (GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    EXPECT_FALSE(topmost());
    // Through the command the page calls, as the Top button does.
    Win32AppHandle app(*host.shell);
    ASSERT_TRUE(app.send_window_message("main", {WindowRequest::Kind::set_always_on_top, true}));
    EXPECT_TRUE(topmost());
    ASSERT_TRUE(app.send_window_message("main", {WindowRequest::Kind::set_always_on_top, false}));
    EXPECT_FALSE(topmost());
    EXPECT_FALSE(host.shell->set_always_on_top("other", true)) << "a window that does not exist";
    (void)host.shell->request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Win32Window, TheTopBarsDoublePressMaximisesAndRestores) {
  Host host;
  auto code = host.run([&](HWND main) {
    ASSERT_TRUE(host.shell->toggle_maximize("main"));
    EXPECT_TRUE(IsZoomed(main));
    // Maximised, the page still begins on the screen: no part of it is lost above the top.
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_GE(origin.y, monitor.rcWork.top);
    ASSERT_TRUE(host.shell->toggle_maximize("main"));
    EXPECT_FALSE(IsZoomed(main));
    EXPECT_EQ(client_size(main).cx, 990);
    (void)host.shell->request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

// The popup menu of our process, once it is open.
HWND open_menu() {
  HWND found = nullptr;
  eventually([&] {
    for (const auto& top : screen::top_windows(GetCurrentProcessId()))
      if (top.class_name == L"#32768" && top.visible) found = top.hwnd;
    return found != nullptr;
  });
  return found;
}

std::vector<std::wstring> menu_texts(HWND menu_window) {
  std::vector<std::wstring> texts;
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
    texts.emplace_back(text);
  }
  return texts;
}

// Opens the menu with a button release on the icon and chooses the item at `place` (from 1)
// with the keyboard.
void choose(HWND tray, UINT release, int place) {
  PostMessageW(tray, shell::webview2::tray_callback_message, 0, release);
  HWND menu = open_menu();
  ASSERT_NE(menu, nullptr) << "the tray menu did not open";
  EXPECT_EQ(menu_texts(menu), (std::vector<std::wstring>{L"Open Parvela", L"Hide Parvela", L"Exit"}));
  for (int i = 0; i < place; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(eventually([&] { return !IsWindowVisible(menu); })) << "the menu did not close";
}

TEST(Win32Tray, TheIconIsAddedAndItsMenuShowsHidesAndExits) {
  Host host;
  HWND tray = nullptr;
  auto code = host.run([&](HWND main) {
    tray = own_window(shell::webview2::tray_window_class);
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray_icon_present(tray)) << "the notification area does not hold the icon";

    // "Hide Parvela", from the menu of a right-button release.
    choose(tray, WM_RBUTTONUP, 2);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(main); }));

    // "Open Parvela" brings it back; a minimised window comes back restored.
    choose(tray, WM_RBUTTONUP, 1);
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != FALSE; }));
    ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(main));
    choose(tray, WM_RBUTTONUP, 1);
    EXPECT_TRUE(eventually([&] { return !IsIconic(main) && IsWindowVisible(main); }));

    // A left-button release shows the hidden window (before its menu opens) and then opens the
    // menu, from which "Exit" ends the program with 0.
    hide_main_window(*host.shell);
    ASSERT_FALSE(IsWindowVisible(main));
    PostMessageW(tray, shell::webview2::tray_callback_message, 0, WM_LBUTTONUP);
    HWND menu = open_menu();
    ASSERT_NE(menu, nullptr) << "a left-button release opened no menu";
    EXPECT_TRUE(IsWindowVisible(main)) << "a left-button release did not show the window";
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  // Nothing left behind in the notification area once the shell has cleaned up.
  host.shell.reset();
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray_icon_present(tray));
}

// ---- File drags, through OLE's own drag loop --------------------------------------------

TEST(Win32FileDrops, ADragOverTheWindowReportsItsPathsAndHowItEnded) {
  const std::vector<std::wstring> paths{L"C:\\Docs\\one.txt", std::wstring(L"C:\\two") + wchar_t(0xD800) + L"x.txt"};
  struct Case {
    const char* name;
    HRESULT ending;
    bool dropped;
  };
  for (const Case& c : {Case{"drop", DRAGDROP_S_DROP, true}, Case{"cancel", DRAGDROP_S_CANCEL, false}}) {
    SCOPED_TRACE(c.name);
    Host host;
    POINT pointer{};  // in the window's client pixels
    auto code = host.run([&](HWND main) {
      // OLE's loop runs on this thread; it needs an apartment of its own.
      ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
      RECT window{};
      GetWindowRect(main, &window);
      pointer = {(window.left + window.right) / 2, (window.top + window.bottom) / 2};
      SetCursorPos(pointer.x, pointer.y);
      ScreenToClient(main, &pointer);
      FileData data(paths);
      Source source(c.ending);
      DWORD effect = 0;
      HRESULT result = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
      EXPECT_EQ(result, c.ending);
      // A drop is answered "copy": the source must not delete what the program moves later.
      if (c.dropped) {
        EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
      }
      OleUninitialize();
      EXPECT_TRUE(eventually([&] {
        auto seen = host.seen();
        return !seen.empty() && (std::holds_alternative<DragDropped>(seen.back()) ||
                                 std::holds_alternative<DragLeft>(seen.back()));
      }));
      (void)host.shell->request_exit(0);
    });
    ASSERT_TRUE(code) << code.error();

    std::vector<WindowEvent> drags;
    for (auto& event : host.seen())
      if (std::holds_alternative<DragEntered>(event) || std::holds_alternative<DragMoved>(event) ||
          std::holds_alternative<DragDropped>(event) || std::holds_alternative<DragLeft>(event))
        drags.push_back(event);
    ASSERT_GE(drags.size(), 2u);
    auto* entered = std::get_if<DragEntered>(&drags.front());
    ASSERT_NE(entered, nullptr) << "the first report is not an enter";
    EXPECT_EQ(entered->paths.size(), 2u);
    for (std::size_t i = 1; i + 1 < drags.size(); ++i)
      EXPECT_TRUE(std::holds_alternative<DragMoved>(drags[i])) << "report " << i;
    if (c.dropped) {
      auto* drop = std::get_if<DragDropped>(&drags.back());
      ASSERT_NE(drop, nullptr) << "the drag did not end in a drop";
      // The texts the page gets: the unpaired surrogate becomes U+FFFD.
      EXPECT_EQ(dropped_paths_to_text(drop->paths),
                (std::vector<std::string>{"C:\\Docs\\one.txt", "C:\\two\xEF\xBF\xBDx.txt"}));
      // Positions are the window's client pixels, physical ones on a scaled display too.
      EXPECT_NEAR(drop->position.x, pointer.x, 1);
      EXPECT_NEAR(drop->position.y, pointer.y, 1);
      EXPECT_GT(pointer.x, 0);
      EXPECT_GT(pointer.y, 0);
    } else {
      EXPECT_TRUE(std::holds_alternative<DragLeft>(drags.back())) << "a cancelled drag did not leave";
    }
  }
}

// ---- The missing-runtime dialog, from inside: its icon and its link -----------------------

std::vector<DWORD> pixels(HICON icon) {
  std::vector<DWORD> out(32 * 32, 0);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  if (icon && DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL))
    std::copy_n(static_cast<DWORD*>(bits), out.size(), out.begin());
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

// The browser that wine's default handler runs is a script that writes down what it was given
// (PARVELA_TEST_BROWSER, logging to PARVELA_TEST_BROWSER_LOG, set by the test's registration).
TEST(RuntimeMissingDialog, ShowsTheErrorIconAndItsLinkOpensTheDefaultBrowser) {
  const char* browser = std::getenv("PARVELA_TEST_BROWSER");
  const char* log = std::getenv("PARVELA_TEST_BROWSER_LOG");
  ASSERT_TRUE(browser && log) << "PARVELA_TEST_BROWSER and PARVELA_TEST_BROWSER_LOG are not set";
  std::remove(log);
  std::wstring browsers(browser, browser + std::strlen(browser));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browsers.c_str()),
                 DWORD((browsers.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  std::thread dialog_thread([] { shell::webview2::show_runtime_missing_dialog(); });
  HWND dialog = nullptr;
  // However the test ends, the dialog closes and its thread is joined.
  struct Closer {
    std::thread& thread;
    HWND& dialog;
    ~Closer() {
      if (dialog) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      thread.join();
    }
  } closer{dialog_thread, dialog};
  eventually([&] {
    for (const auto& top : screen::top_windows(GetCurrentProcessId()))
      if (top.visible && top.title == L"Error") dialog = top.hwnd;
    return dialog != nullptr;
  });
  ASSERT_NE(dialog, nullptr) << "no dialog titled \"Error\"";
  HWND link = nullptr, ok = nullptr;
  bool error_icon = false;
  auto error_look = pixels(LoadIconW(nullptr, MAKEINTRESOURCEW(32513)));  // IDI_ERROR
  for (const auto& child : screen::top_windows(GetCurrentProcessId())) {
    if (child.hwnd != dialog) continue;
    for (const auto& c : child.children) {
      if (c.class_name == L"SysLink") link = c.hwnd;
      if (c.class_name == L"Button" && c.text == L"OK") ok = c.hwnd;
      if (c.class_name == L"Static" &&
          pixels(reinterpret_cast<HICON>(SendMessageW(c.hwnd, STM_GETICON, 0, 0))) == error_look)
        error_icon = true;
    }
  }
  EXPECT_TRUE(error_icon) << "the dialog does not show the system's error icon";
  ASSERT_NE(link, nullptr);
  ASSERT_NE(ok, nullptr);

  // Click where the control itself says its link is.
  RECT area{};
  GetClientRect(link, &area);
  std::optional<POINT> on_link;
  for (int y = 0; y < area.bottom && !on_link; y += 2)
    for (int x = 0; x < area.right && !on_link; x += 4) {
      LHITTESTINFO hit{};
      hit.pt = {x, y};
      if (SendMessageW(link, LM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) on_link = hit.pt;
    }
  ASSERT_TRUE(on_link) << "the text has no link";
  PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(on_link->x, on_link->y));
  PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(on_link->x, on_link->y));
  std::string opened;
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(log);
    std::getline(in, opened);
    return !opened.empty();
  })) << "no browser was started";
  EXPECT_EQ(opened, "https://developer.microsoft.com/microsoft-edge/webview2/");

  SendMessageW(ok, BM_CLICK, 0, 0);
  EXPECT_TRUE(eventually([&] { return !IsWindow(dialog); })) << "OK did not close the dialog";
}

}  // namespace
