// The common item dialog, shown for real on the test's own display and answered from a second
// thread the way a user would: by typing a name and pressing Open, or by cancelling.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/file_dialog.h"
#include "platform/filesystem.h"
#include "support/temp_home.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

constexpr int file_name_box = 1152;  // the dialog's "File name:" edit box

struct Seen {
  bool found = false;
  std::wstring window_class;
  std::wstring type_box;  // text of the "Files of type" list, when it shows
};

BOOL CALLBACK find_type_box(HWND child, LPARAM out) {
  wchar_t name[64];
  GetClassNameW(child, name, 64);
  if (std::wstring(name) == L"ComboBox" && IsWindowVisible(child)) {
    wchar_t text[256];
    GetWindowTextW(child, text, 256);
    reinterpret_cast<Seen*>(out)->type_box = text;
  }
  return TRUE;
}

// Waits for the dialog with this title on another thread and does `answer` to it.
std::thread answer_dialog(const std::wstring& title, Seen& seen, std::function<void(HWND)> answer) {
  return std::thread([title, &seen, answer] {
    HWND dialog = nullptr;
    for (int i = 0; i < 600 && !dialog; ++i) {
      Sleep(50);
      dialog = FindWindowW(nullptr, title.c_str());
    }
    if (!dialog) return;  // the call under test then hangs on no dialog: the test times out
    for (int i = 0; i < 200 && !IsWindowVisible(dialog); ++i) Sleep(50);
    seen.found = true;
    wchar_t name[64];
    GetClassNameW(dialog, name, 64);
    seen.window_class = name;
    EnumChildWindows(dialog, find_type_box, reinterpret_cast<LPARAM>(&seen));
    answer(dialog);
  });
}

void cancel(HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }

std::function<void(HWND)> type_and_open(const fs::path& path) {
  return [path](HWND dialog) {
    SendDlgItemMessageW(dialog, file_name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  };
}

// Runs a pick on a thread of its own, which nothing else has set COM up on.
template <class Pick>
auto on_fresh_thread(Pick pick) {
  decltype(pick()) result;
  std::thread([&] { result = pick(); }).join();
  return result;
}

class FileDialog : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(FileDialog, ACancelledFilePickerGivesNoPathAndShowsItsTitleAndAllFiles) {
  Seen seen;
  auto helper = answer_dialog(L"Add file to Parvela", seen, cancel);
  auto picked = on_fresh_thread([] { return pick_file_dialog("Add file to Parvela"); });
  helper.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.window_class, L"#32770");
  EXPECT_EQ(seen.type_box, L"All Files");
  EXPECT_FALSE(picked);
}

TEST_F(FileDialog, TheFilePickerGivesTheChosenFile) {
  fs::path file = home.root() / "chosen file.txt";
  make_file(file, "x");
  Seen seen;
  auto helper = answer_dialog(L"Add file \u2615", seen, type_and_open(file));
  auto picked = on_fresh_thread([] { return pick_file_dialog("Add file \xE2\x98\x95"); });
  helper.join();
  ASSERT_TRUE(seen.found) << "no dialog with the UTF-8 title";
  ASSERT_TRUE(picked);
  EXPECT_TRUE(fs::equivalent(*picked, file)) << path_to_text_lossy(*picked);
}

TEST_F(FileDialog, TheFolderPickerGivesTheChosenFolder) {
  fs::path folder = home.root() / "Chosen Folder";
  fs::create_directories(folder);
  Seen seen;
  auto helper = answer_dialog(L"Choose Parvela storage folder", seen, type_and_open(folder));
  auto picked = on_fresh_thread([] { return pick_folder_dialog("Choose Parvela storage folder"); });
  helper.join();
  ASSERT_TRUE(seen.found);
  ASSERT_TRUE(picked);
  EXPECT_TRUE(fs::equivalent(*picked, folder)) << path_to_text_lossy(*picked);

  Seen again;
  helper = answer_dialog(L"Add folder to Parvela", again, cancel);
  EXPECT_FALSE(on_fresh_thread([] { return pick_folder_dialog("Add folder to Parvela"); }));
  helper.join();
  EXPECT_TRUE(again.found);
}

TEST_F(FileDialog, AThreadInAnotherApartmentGetsNoDialogAndNoPath) {
  // COM cannot be set up as a single-threaded apartment there: no dialog, no path.
  auto picked = on_fresh_thread([] {
    std::optional<fs::path> result = fs::path("not called");
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      result = pick_file_dialog("Never shown");
      CoUninitialize();
    }
    return result;
  });
  EXPECT_FALSE(picked);
  EXPECT_EQ(FindWindowW(nullptr, L"Never shown"), nullptr);
}

}  // namespace
}  // namespace parvela::testing
