#pragma once
// Reading other programs' windows from inside wine: the top-level windows of a process and the
// classes and texts of their children, as a user would see them on the screen.
#include <windows.h>

#include <string>
#include <vector>

namespace parvela::screen {

struct ChildWindow {
  HWND hwnd = nullptr;
  std::wstring class_name;
  std::wstring text;
  bool visible = false;
};

struct TopWindow {
  HWND hwnd = nullptr;
  DWORD process = 0;
  std::wstring class_name;
  std::wstring title;
  bool visible = false;
  HWND owner = nullptr;
  std::vector<ChildWindow> children;
};

inline std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

// WM_GETTEXT goes through the system, so it reads another process's controls too.
inline std::wstring text_of(HWND hwnd) {
  LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  LRESULT got = SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// Every top-level window on the desktop (process 0) or of one process, with its children.
inline std::vector<TopWindow> top_windows(DWORD process = 0) {
  struct Walk {
    DWORD process;
    std::vector<TopWindow> found;
  } walk{process, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& walk = *reinterpret_cast<Walk*>(data);
        DWORD owner_process = 0;
        GetWindowThreadProcessId(hwnd, &owner_process);
        if (walk.process && owner_process != walk.process) return TRUE;
        TopWindow top{hwnd, owner_process, class_of(hwnd), text_of(hwnd), IsWindowVisible(hwnd) != FALSE,
                      GetWindow(hwnd, GW_OWNER), {}};
        EnumChildWindows(
            hwnd,
            [](HWND child, LPARAM data) -> BOOL {
              reinterpret_cast<TopWindow*>(data)->children.push_back(
                  {child, class_of(child), text_of(child), IsWindowVisible(child) != FALSE});
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&top));
        walk.found.push_back(std::move(top));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

}  // namespace parvela::screen
