// The two tray handlers against a shell that records what they ask of it: the ids and clicks
// reach the right window operation, and "quit" ends the process even when no loop takes it.
#include "app/tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_window.h"
#include "recording_shell.h"

namespace parvela {
namespace {

// With loop_gone set, request_exit fails as if no event loop were running. Otherwise each exit
// code is kept in call order.
class TrayShell : public testing::RecordingShell {
 public:
  bool loop_gone = false;
  std::vector<int> exit_requests;
  Result<void> request_exit(int code) override {
    if (loop_gone) return fail("the event loop is not running");
    exit_requests.push_back(code);
    return {};
  }
};

// The expected log comes from running show_main_window on a fresh shell, so the cases check
// routing rather than the exact steps of the operation.
std::vector<std::string> requests_of_show() {
  TrayShell shell;
  show_main_window(shell);
  return shell.requests;
}

std::vector<std::string> requests_of_hide() {
  TrayShell shell;
  hide_main_window(shell);
  return shell.requests;
}

TEST(TrayHandlers, MenuIdsReachTheirWindowOperationOrTheExit) {
  struct Case {
    std::string id;
    std::vector<std::string> requests;
    std::vector<int> exits;
  };
  const std::vector<Case> cases = {
      {"open", requests_of_show(), {}},
      {"hide", requests_of_hide(), {}},
      {"quit", {}, {0}},
      {"Quit", {}, {}},
      {"show", {}, {}},
      {"", {}, {}},
  };
  // If showing produced no requests, the "open" case could not tell correct routing from none.
  ASSERT_FALSE(cases[0].requests.empty());
  for (const auto& c : cases) {
    TrayShell shell;
    // A fresh shell per case means both logs hold only what this one id caused.
    on_tray_menu_event(shell, shell::TrayMenuEvent{c.id});
    EXPECT_EQ(shell.requests, c.requests) << c.id;
    EXPECT_EQ(shell.exit_requests, c.exits) << c.id;
  }
}

TEST(TrayHandlers, LeftReleaseShowsTheWindowAndNothingElseActs) {
  using Kind = shell::TrayIconEvent::Kind;
  struct Case {
    const char* name;
    Kind kind;
    shell::MouseButton button;
    shell::MouseButtonState state;
    bool shows;
  };
  const std::vector<Case> cases = {
      {"left release", Kind::click, shell::MouseButton::left, shell::MouseButtonState::up, true},
      {"left press", Kind::click, shell::MouseButton::left, shell::MouseButtonState::down, false},
      {"right release", Kind::click, shell::MouseButton::right, shell::MouseButtonState::up, false},
      {"double click", Kind::double_click, shell::MouseButton::left, shell::MouseButtonState::down, false},
  };
  for (const auto& c : cases) {
    TrayShell shell;
    shell::TrayIconEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    on_tray_icon_event(shell, event);
    // A showing event must issue exactly the requests of show_main_window on a fresh shell, and
    // any other event must issue none.
    EXPECT_EQ(shell.requests, c.shows ? requests_of_show() : std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(shell.exit_requests.empty()) << c.name;
  }
}

TEST(TrayHandlersDeathTest, QuitEndsTheProcessWithZeroWhenTheLoopCannotTakeIt) {
  // The block runs in a child process. Because request_exit fails there, the handler itself must
  // end the process with code 0, and any other exit code fails the test.
  EXPECT_EXIT(
      {
        TrayShell shell;
        shell.loop_gone = true;
        on_tray_menu_event(shell, shell::TrayMenuEvent{"quit"});
        std::exit(3);  // reached only when the handler let the program run on
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace parvela
