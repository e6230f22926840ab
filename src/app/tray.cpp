#include "app/tray.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/tray_rules.h"
#include "shell/icon_data.h"
#include "shell/tray.h"

namespace parvela {

namespace {

constexpr int quit_exit_code = 0;

void carry_out(Shell& app, TrayAction action) {
  switch (action) {
    case TrayAction::none:
      return;
    case TrayAction::show_main_window:
      show_main_window(app);
      return;
    case TrayAction::hide_main_window:
      hide_main_window(app);
      return;
    case TrayAction::exit_program:
      // Nothing may keep the program from ending: a loop that cannot take the request any more
      // still ends the process with the same code, after the usual clean-up at exit.
      if (!app.request_exit(quit_exit_code)) std::exit(quit_exit_code);
      return;
  }
}

}  // namespace

void on_tray_icon_event(Shell& app, const shell::TrayIconEvent& event) {
  carry_out(app, tray_icon_action(event));
}

void on_tray_menu_event(Shell& app, const shell::TrayMenuEvent& event) {
  carry_out(app, tray_menu_action(event.id));
}

Result<void> setup_tray(Shell& app) {
  // 1. The menu.
  std::vector<shell::TrayMenuItem> items;
  for (const auto& entry : tray_menu_entries) {
    auto item = shell::create_tray_menu_item({std::string(entry.id), std::string(entry.text), true});
    if (!item) return fail(std::move(item).error());
    items.push_back(std::move(*item));
  }
  auto menu = PARVELA_TRY(shell::create_tray_menu(std::move(items)));

  // 2. The icon. The shell keeps it, its menu and the handlers; nothing is kept here.
  shell::TrayIconSettings settings;
  settings.rgba = icons::tray_icon_rgba();
  settings.width = icons::tray_icon_size;
  settings.height = icons::tray_icon_size;
  settings.tooltip = std::string(tray_tooltip);
  settings.menu_on_left_click = true;
  settings.menu_on_right_click = true;
  settings.on_menu_event = [&app](const shell::TrayMenuEvent& event) { on_tray_menu_event(app, event); };
  settings.on_icon_event = [&app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  auto icon = shell::build_tray_icon(std::move(settings), std::move(menu));
  if (!icon) return fail(std::move(icon).error());
  return {};
}

}  // namespace parvela
