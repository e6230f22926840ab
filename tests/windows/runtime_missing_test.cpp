// The real parvela.exe, started from its unpacked folder on a machine without the WebView2
// runtime (wine has none): the error task dialog with its texts, no main window and no tray
// icon, and after OK the exit code 101.
//
//   parvela_runtime_missing_test.exe FOLDER\parvela.exe
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "window_texts.h"

namespace {

using parvela::screen::TopWindow;
using parvela::screen::top_windows;

std::wstring program;

struct Started {
  PROCESS_INFORMATION info{};
  ~Started() {
    if (info.hProcess) {
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
};

// As Explorer starts it: no arguments, the program's own folder as the current folder.
bool start(Started& started) {
  std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &started.info) != FALSE;
}

std::optional<TopWindow> wait_for_dialog(DWORD process) {
  for (int i = 0; i < 600; ++i) {
    for (auto& top : top_windows(process))
      if (top.visible && top.title == L"Error") return top;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string utf8(const std::wstring& text) {
  std::string out(static_cast<std::size_t>(
                      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr)),
                  '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()), nullptr, nullptr);
  return out;
}

std::string describe(const TopWindow& top) {
  std::string out = "window [" + utf8(top.class_name) + "] \"" + utf8(top.title) + "\"\n";
  for (const auto& child : top.children)
    out += "  [" + utf8(child.class_name) + "] \"" + utf8(child.text) + "\"\n";
  return out;
}

TEST(RuntimeMissing, ShowsTheErrorDialogAndEndsWith101) {
  Started started;
  ASSERT_TRUE(start(started)) << "could not start " << utf8(program) << ": " << GetLastError();

  auto dialog = wait_for_dialog(started.info.dwProcessId);
  ASSERT_TRUE(dialog) << "no window titled \"Error\" appeared";
  SCOPED_TRACE(describe(*dialog));
  EXPECT_EQ(dialog->owner, nullptr) << "the dialog has an owner window";

  // The three texts, with the link between the second and the third.
  std::wstring all;
  for (const auto& child : dialog->children)
    if (child.visible) all += child.text + L"\n";
  const std::wstring first = L"Could not find the WebView2 Runtime.";
  const std::wstring second = L"Make sure it is installed or download it from";
  const std::wstring third =
      L"You may have it installed on another user account, but it is not available for this one.";
  const std::wstring link = L"https://developer.microsoft.com/microsoft-edge/webview2/";
  auto at_first = all.find(first), at_second = all.find(second), at_link = all.find(link, at_second),
       at_third = all.find(third);
  ASSERT_NE(at_first, std::wstring::npos);
  ASSERT_NE(at_second, std::wstring::npos);
  ASSERT_NE(at_link, std::wstring::npos);
  ASSERT_NE(at_third, std::wstring::npos);
  EXPECT_LT(at_first, at_second);
  EXPECT_LT(at_link, at_third);

  // One button, OK; and the error icon.
  HWND ok = nullptr;
  int buttons = 0;
  bool error_icon = false;
  for (const auto& child : dialog->children) {
    if (!child.visible) continue;
    if (_wcsicmp(child.class_name.c_str(), L"Button") == 0) {
      ++buttons;
      if (child.text == L"OK") ok = child.hwnd;
    }
    // Wine draws no other process's icon, so the picture itself cannot be compared here: the
    // main icon is an icon static that holds an icon.
    if (_wcsicmp(child.class_name.c_str(), L"Static") == 0 &&
        (GetWindowLongW(child.hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        SendMessageW(child.hwnd, STM_GETICON, 0, 0) != 0)
      error_icon = true;
  }
  EXPECT_EQ(buttons, 1);
  ASSERT_NE(ok, nullptr) << "no OK button";
  EXPECT_TRUE(error_icon) << "no main icon";

  // No main window and no tray window: the window is not made and the setup step does not run.
  for (const auto& top : top_windows(started.info.dwProcessId)) {
    EXPECT_NE(top.class_name, L"ParvelaWindow") << "the main window was created";
    EXPECT_NE(top.class_name, L"ParvelaTrayWindow") << "the tray icon was created";
  }
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE) << "the program ended before OK";

  SendMessageW(ok, BM_CLICK, 0, 0);
  ASSERT_EQ(WaitForSingleObject(started.info.hProcess, 30000), WAIT_OBJECT_0) << "still running after OK";
  ASSERT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
  EXPECT_EQ(code, 101u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count < 2) {
    std::fprintf(stderr, "usage: parvela_runtime_missing_test PARVELA.EXE\n");
    return 2;
  }
  program = args[count - 1];
  LocalFree(args);
  return RUN_ALL_TESTS();
}
