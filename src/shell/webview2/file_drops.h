#pragma once
// Files dragged from Explorer over a window: an OLE drop target on the window (and on the web
// view's windows inside it) that reads the dragged paths and hands enter, over, drop and leave
// to the shell, with positions in the window's client pixels.
#include <windows.h>
#include <ole2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace parvela::shell::webview2 {

class Win32Shell;

// Keeps one drop target registered on a set of windows; revokes it when dropped.
class FileDropRegistration {
 public:
  FileDropRegistration() = default;
  FileDropRegistration(IDropTarget* target, HWND window);
  FileDropRegistration(FileDropRegistration&& other) noexcept;
  FileDropRegistration& operator=(FileDropRegistration&& other) noexcept;
  FileDropRegistration(const FileDropRegistration&) = delete;
  FileDropRegistration& operator=(const FileDropRegistration&) = delete;
  ~FileDropRegistration();

  // The same target on another window of this process (a web view's child window), in place of
  // that window's own.
  void also_on(HWND window);
  IDropTarget* target() const { return target_; }

 private:
  void release();
  IDropTarget* target_ = nullptr;
  std::vector<HWND> windows_;
};

// Needs OLE initialised on the calling thread. An empty registration when OLE refuses.
FileDropRegistration register_file_drops(Win32Shell& shell, std::string label, HWND window);

// The file-system paths a drag carries (CF_HDROP), in their order; none for other data.
std::vector<std::filesystem::path> dropped_paths(IDataObject* data);

}  // namespace parvela::shell::webview2
