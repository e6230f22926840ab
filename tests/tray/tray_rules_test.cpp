/*
 * Checks the pure rules that turn tray input into a TrayAction. Icon events are judged by kind,
 * button and button state, menu ids by exact string match, and the menu entries table must agree
 * with the id rule entry by entry. Each table of cases runs in one loop with every failure
 * labelled, and no shell or display is involved.
 */
#include "app/tray_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvela {
namespace {

using Kind = shell::TrayIconEvent::Kind;
using shell::MouseButton;
using shell::MouseButtonState;

struct IconCase {
  const char* name;
  Kind kind;
  MouseButton button;
  MouseButtonState state;
  TrayAction expected;
};

// Position, bounds and id get fixed values, so only kind, button and state vary between cases, and
// the rule must decide from those alone.
shell::TrayIconEvent icon_event(Kind kind, MouseButton button, MouseButtonState state) {
  shell::TrayIconEvent event;
  event.kind = kind;
  event.button = button;
  event.state = state;
  event.x = 10;
  event.y = 20;
  event.bounds = {0, 0, 24, 24};
  event.id = "4242-0";
  return event;
}

TEST(TrayIconEvent, OnlyTheLeftReleaseShowsTheWindow) {
  const std::vector<IconCase> cases = {
      {"left release", Kind::click, MouseButton::left, MouseButtonState::up, TrayAction::show_main_window},
      {"left press", Kind::click, MouseButton::left, MouseButtonState::down, TrayAction::none},
      {"right release", Kind::click, MouseButton::right, MouseButtonState::up, TrayAction::none},
      {"right press", Kind::click, MouseButton::right, MouseButtonState::down, TrayAction::none},
      {"middle release", Kind::click, MouseButton::middle, MouseButtonState::up, TrayAction::none},
      {"middle press", Kind::click, MouseButton::middle, MouseButtonState::down, TrayAction::none},
      // A double click carries the left button too; only its releases (plain clicks) act.
      {"left double click", Kind::double_click, MouseButton::left, MouseButtonState::up, TrayAction::none},
      {"left double press", Kind::double_click, MouseButton::left, MouseButtonState::down, TrayAction::none},
      {"pointer enters", Kind::enter, MouseButton::left, MouseButtonState::up, TrayAction::none},
      {"pointer moves", Kind::move, MouseButton::left, MouseButtonState::up, TrayAction::none},
      {"pointer leaves", Kind::leave, MouseButton::left, MouseButtonState::up, TrayAction::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_icon_action(icon_event(c.kind, c.button, c.state)), c.expected) << c.name;
}

// The ids probe exact matching: case, leading and trailing spaces, prefixes, longer strings, and
// an id of length 5 with an embedded NUL, which a C-string comparison would read as "quit".
TEST(TrayMenuEvent, IdsMatchWholeAndCaseSensitive) {
  const std::vector<std::pair<std::string, TrayAction>> cases = {
      {"open", TrayAction::show_main_window},
      {"hide", TrayAction::hide_main_window},
      {"quit", TrayAction::exit_program},
      {"Open", TrayAction::none},
      {"QUIT", TrayAction::none},
      {"open ", TrayAction::none},
      {" hide", TrayAction::none},
      {"quitx", TrayAction::none},
      {"qui", TrayAction::none},
      {"", TrayAction::none},
      {std::string("quit\0", 5), TrayAction::none},
      {"exit", TrayAction::none},
      {"Open Parvela", TrayAction::none},  // the text is no id
  };
  // Quoting the id in the message shows any stray spaces.
  for (const auto& [id, expected] : cases) EXPECT_EQ(tray_menu_action(id), expected) << '"' << id << '"';
}

TEST(TrayMenuEvent, EveryMenuEntryActsInMenuOrder) {
  // open shows, hide hides, the last entry ends the program: the menu and the rule agree.
  const std::vector<TrayAction> expected = {TrayAction::show_main_window, TrayAction::hide_main_window,
                                            TrayAction::exit_program};
  // The table must have exactly three entries, so adding an entry without extending this list
  // fails here first.
  ASSERT_EQ(tray_menu_entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(tray_menu_action(tray_menu_entries[i].id), expected[i]) << tray_menu_entries[i].id;
}

}  // namespace
}  // namespace parvela
