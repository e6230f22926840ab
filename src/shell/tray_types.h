#pragma once
// What the tray facility hands to the program and takes from it. No toolkit header here, so the
// program's tray rules build and test without GTK or a display.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace parvela::shell {

enum class MouseButton { left, right, middle };
enum class MouseButtonState { down, up };

struct TrayRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;       // clicks and double clicks only
  MouseButtonState state = MouseButtonState::up;  // clicks only
  double x = 0, y = 0;                          // pointer, screen coordinates
  TrayRect bounds;                              // the icon on the screen
  std::string id;                               // the icon's id, given by the shell
};

struct TrayMenuEvent {
  std::string id;  // id of the chosen item
};

struct TrayMenuItemSettings {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconSettings {
  // Straight-alpha RGBA, rows from the top; must stay valid for the life of the program.
  std::span<const std::uint8_t> rgba;
  int width = 0, height = 0;
  std::string tooltip;
  bool menu_on_left_click = true;   // the menu opens on the release of the left button
  bool menu_on_right_click = true;  // and on the release of the right one
  std::function<void(const TrayMenuEvent&)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

}  // namespace parvela::shell
