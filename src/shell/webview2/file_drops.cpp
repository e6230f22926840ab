/*
 * Accepts files dragged onto a window through OLE and forwards the drag to the Win32Shell under
 * the window's label. register_file_drops creates a FileDropTarget holding one reference and hands
 * it to a FileDropRegistration. The registration registers the target on the window and, through
 * also_on, on further windows. On release it revokes the target on every window that still exists
 * and drops that reference. The target reads the paths with dropped_paths on enter and again on
 * drop, and turns each screen point into client coordinates.
 */
#include "shell/webview2/file_drops.h"

#include <ole2.h>
#include <shellapi.h>

#include <utility>

#include "shell/webview2/com_object.h"
#include "shell/webview2/win32_shell.h"

namespace parvela::shell::webview2 {

namespace {

class FileDropTarget final : public ComObject<IDropTarget> {
 public:
  FileDropTarget(Win32Shell& shell, std::string label, HWND window)
      : ComObject(IID_IDropTarget), shell_(shell), label_(std::move(label)), window_(window) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    paths_ = dropped_paths(data);
    // Data without file paths leaves the drag inactive, so over and leave stay silent and the
    // cursor shows no drop.
    active_ = !paths_.empty();
    if (active_) shell_.drag_entered(label_, paths_, client(at));
    *effect = active_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    if (active_) shell_.drag_moved(label_, client(at));
    *effect = active_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (active_) shell_.drag_left(label_);
    active_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    // The data is read again: a drop with no enter before it still carries its paths.
    auto paths = dropped_paths(data);
    // A drag that entered with files still ends in drag_dropped even if this second read finds
    // none.
    bool files = !paths.empty() || active_;
    active_ = false;
    if (files) shell_.drag_dropped(label_, std::move(paths), client(at));
    // The program moves the files itself, later; a source told "moved" could delete them first.
    *effect = files ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  POINT client(POINTL at) const {
    POINT p{at.x, at.y};
    // Points are made relative to the window given at creation, even when the target sits on
    // another window through also_on.
    ScreenToClient(window_, &p);
    return p;
  }

  Win32Shell& shell_;
  std::string label_;
  HWND window_;
  // True from an enter that carried paths until the following leave or drop.
  bool active_ = false;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace

std::vector<std::filesystem::path> dropped_paths(IDataObject* data) {
  std::vector<std::filesystem::path> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      UINT length = DragQueryFileW(drop, i, nullptr, 0);
      // The first call gives the name's length without the terminator; the buffer gets room for
      // it, and resize trims it off again.
      std::wstring name(length + 1, L'\0');
      DragQueryFileW(drop, i, name.data(), length + 1);
      name.resize(length);
      paths.emplace_back(std::move(name));
    }
    GlobalUnlock(medium.hGlobal);
  }
  // Frees what GetData filled in, whether or not the lock succeeded.
  ReleaseStgMedium(&medium);
  return paths;
}

FileDropRegistration::FileDropRegistration(IDropTarget* target, HWND window) : target_(target) {
  also_on(window);
}

FileDropRegistration::FileDropRegistration(FileDropRegistration&& other) noexcept
    : target_(std::exchange(other.target_, nullptr)), windows_(std::move(other.windows_)) {}

FileDropRegistration& FileDropRegistration::operator=(FileDropRegistration&& other) noexcept {
  if (this != &other) {
    // Revokes and releases what this registration held before it takes over the other's target and
    // windows.
    release();
    target_ = std::exchange(other.target_, nullptr);
    windows_ = std::move(other.windows_);
  }
  return *this;
}

FileDropRegistration::~FileDropRegistration() { release(); }

void FileDropRegistration::also_on(HWND window) {
  if (!target_ || !window) return;
  RevokeDragDrop(window);  // a web view's own target, if it has one
  // Only windows that accepted the target are remembered, so release revokes only what it
  // registered.
  if (SUCCEEDED(RegisterDragDrop(window, target_))) windows_.push_back(window);
}

void FileDropRegistration::release() {
  for (HWND window : windows_)
    if (IsWindow(window)) RevokeDragDrop(window);
  windows_.clear();
  // Drops the reference the target was created with.
  if (target_) std::exchange(target_, nullptr)->Release();
}

FileDropRegistration register_file_drops(Win32Shell& shell, std::string label, HWND window) {
  // The target starts with one reference, which the registration now owns.
  auto* target = new FileDropTarget(shell, std::move(label), window);
  return FileDropRegistration(target, window);
}

}  // namespace parvela::shell::webview2
