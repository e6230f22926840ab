// The common item dialog (IFileOpenDialog). COM is set up on the calling thread for each dialog
// and taken down after it; a cancel and every failure on the way give no path.
#include "platform/file_dialog.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/windows/win_util.h"

namespace parvela {

namespace {

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

struct ComApartment {
  HRESULT hr;
  ComApartment() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

std::optional<std::filesystem::path> show_dialog(const std::string& title, bool folders) {
  ComApartment com;
  if (FAILED(com.hr)) return std::nullopt;

  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.out()))))
    return std::nullopt;

  if (folders) {
    if (FAILED(dialog->SetOptions(FOS_PICKFOLDERS))) return std::nullopt;
  } else {
    const COMDLG_FILTERSPEC all_files = {L"All Files", L"*.*"};
    if (FAILED(dialog->SetFileTypes(1, &all_files))) return std::nullopt;
  }
  std::wstring wide_title = win::widen(title);
  if (FAILED(dialog->SetTitle(wide_title.c_str()))) return std::nullopt;

  // No owner: the main window stays usable while the dialog is open.
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;  // also a cancel

  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return std::nullopt;
  PWSTR name = nullptr;
  // Virtual locations (a computer or library view) have no file-system path.
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
  std::filesystem::path path(name);
  CoTaskMemFree(name);
  return path;
}

}  // namespace

std::optional<std::filesystem::path> pick_file_dialog(const std::string& title) {
  return show_dialog(title, false);
}

std::optional<std::filesystem::path> pick_folder_dialog(const std::string& title) {
  return show_dialog(title, true);
}

}  // namespace parvela
