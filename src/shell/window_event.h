#pragma once
// The events of one window, as the shell hands them to a window's handler.
#include <filesystem>
#include <variant>
#include <vector>

namespace parvela {

struct PhysicalPosition {
  double x = 0, y = 0;  // device pixels, relative to the window's content
};

struct DragEntered {
  std::vector<std::filesystem::path> paths;
  PhysicalPosition position;
};
struct DragMoved {
  PhysicalPosition position;
};
struct DragDropped {
  std::vector<std::filesystem::path> paths;
  PhysicalPosition position;
};
struct DragLeft {};

// A handler keeps the window open by calling prevent_close().
struct CloseRequested {
  bool keep_open = false;
  void prevent_close() { keep_open = true; }
};

struct Resized {};
struct Moved {};
struct Destroyed {};
struct FocusChanged {
  bool focused = false;
};
struct ScaleFactorChanged {};
struct ThemeChanged {};

using WindowEvent = std::variant<DragEntered, DragMoved, DragDropped, DragLeft, CloseRequested,
                                 Resized, Moved, Destroyed, FocusChanged, ScaleFactorChanged,
                                 ThemeChanged>;

}  // namespace parvela
