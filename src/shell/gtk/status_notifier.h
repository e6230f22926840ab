#pragma once
// The tray icon as a StatusNotifierItem on the session bus: the icon of the panels that show only
// such items (the StatusNotifier panels of most desktops, on X11 and on Wayland alike). It is
// registered with the session's StatusNotifierWatcher whenever one runs, again when a new one
// starts, and its menu is exported with libdbusmenu, so the panel draws it at the icon.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/tray_types.h"

namespace parvela::shell::gtk {

struct StatusNotifierMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct StatusNotifierSettings {
  std::string icon_id;  // "<pid>-<counter>": also the tail of the item's bus name
  std::string app_id;   // the program's name
  std::string tooltip;
  std::span<const std::uint8_t> rgba;  // straight-alpha RGBA, kept for the life of the program
  int width = 0, height = 0;
  std::vector<StatusNotifierMenuEntry> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const TrayMenuEvent&)> on_menu_event;
  std::function<void()> on_shown_changed;  // shown() or deciding() may have changed
};

class StatusNotifierItem {
 public:
  // Fails when no session bus can be reached or the item cannot be put on it.
  static Result<std::unique_ptr<StatusNotifierItem>> start(StatusNotifierSettings settings);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Registered with a watcher that reports a panel (a host) showing its items.
  bool shown() const;
  // Not yet known whether a watcher runs, or a registration is on its way.
  bool deciding() const;

  // Sends what is still queued for the bus, such as the answer to the menu choice that ended the
  // program; for the clean-up at exit.
  void flush();

  struct State;

 private:
  explicit StatusNotifierItem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace parvela::shell::gtk
