// The dialog of a start without a WebView2 runtime. It needs nothing of WebView2 itself, so the
// program can show it on any machine.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "shell/webview2/webview2_engine.h"

namespace parvela::shell::webview2 {

namespace {

HRESULT CALLBACK on_dialog(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // Only our own link is in the text; the default browser opens it.
    ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_runtime_missing_dialog() {
  std::wstring url = runtime_download_url;
  std::wstring content =
      L"Could not find the WebView2 Runtime.\n\n"
      L"Make sure it is installed or download it from <a href=\"" + url + L"\">" + url + L"</a>\n\n"
      L"You may have it installed on another user account, but it is not available for this one.";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  config.hInstance = GetModuleHandleW(nullptr);
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_SIZE_TO_CONTENT;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog;
  // Looked up, not linked: a comctl32 older than version 6 lacks it and would stop the program
  // from loading at all.
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  auto task_dialog = comctl ? reinterpret_cast<TaskDialogIndirectFn>(
                                  reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")))
                            : nullptr;
  int pressed = 0;
  if (!task_dialog || FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) {
    // No common controls 6 (a program without its manifest): the plain message box says the same.
    std::wstring plain =
        L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from " +
        url + L"\n\nYou may have it installed on another user account, but it is not available for this one.";
    MessageBoxW(nullptr, plain.c_str(), L"Error", MB_OK | MB_ICONERROR);
  }
}

}  // namespace parvela::shell::webview2
