// The main window's rules: finding it, hiding and showing it, its events, and the drop payload.
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "recording_shell.h"

namespace parvela {
namespace {

using testing::RecordingShell;
using Json = nlohmann::ordered_json;

TEST(DropPayload, SerializesAsCompactJson) {
  struct Case {
    std::vector<std::string> paths;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{}, R"({"paths":[]})"},
      {{"/home/u/a.txt"}, R"({"paths":["/home/u/a.txt"]})"},
      {{"/a b", "/c"}, R"({"paths":["/a b","/c"]})"},
      {{"/q\"uote\\back"}, R"({"paths":["/q\"uote\\back"]})"},
      {{"/tab\there\nline"}, R"({"paths":["/tab\there\nline"]})"},
      {{"/caf\xC3\xA9/\xE2\x82\xAC"}, "{\"paths\":[\"/caf\xC3\xA9/\xE2\x82\xAC\"]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(serialize_drop_payload({c.paths}), c.json);
  }
}

TEST(DroppedPaths, KeepOrderAndReplaceInvalidBytes) {
  // Order is kept. A lone invalid byte and an incomplete sequence at the end each become one EF BF
  // BD sequence.
  std::vector<std::filesystem::path> paths{"/z/last", "/a/caf\xC3\xA9", "/bad\xFFname",
                                           "/cut\xE2\x82"};
  auto texts = dropped_paths_to_text(paths);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "/z/last");
  EXPECT_EQ(texts[1], "/a/caf\xC3\xA9");
  EXPECT_EQ(texts[2], "/bad\xEF\xBF\xBDname");
  EXPECT_EQ(texts[3], "/cut\xEF\xBF\xBD");
  // The payload made from them is valid JSON text.
  EXPECT_NO_THROW(Json::parse(serialize_drop_payload({texts})));
}

TEST(MainWindow, IsFoundOnlyWhenItsWebviewsCarryItsLabel) {
  RecordingShell shell;
  // The default shell has window "main" whose only webview is "main". A second webview, or no
  // webview map at all, leaves no main window.
  EXPECT_EQ(main_window(shell), "main");
  shell.window_to_webviews["main"] = {"main", "extra"};
  EXPECT_FALSE(main_window(shell));
  shell.webview_to_window.clear();
  EXPECT_FALSE(main_window(shell));
}

TEST(MainWindow, ShowAsksAllThreeEvenWhenEachFails) {
  RecordingShell shell;
  shell.fail_window_requests = true;
  // All three requests are sent even though each one fails.
  show_main_window(shell);
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  hide_main_window(shell);
  EXPECT_EQ(shell.requests.back(), "hide main");
}

TEST(MainWindow, WithoutAMainWindowNothingIsAskedOrAttached) {
  RecordingShell shell;
  // Clearing the map leaves no main window, so none of the three calls reaches the shell.
  shell.webview_to_window.clear();
  show_main_window(shell);
  hide_main_window(shell);
  attach_main_window_handler(shell);
  EXPECT_TRUE(shell.requests.empty());
  EXPECT_TRUE(shell.handlers.empty());
}

class MainWindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Exactly one handler is attached, for window "main"; send feeds events straight to it.
    attach_main_window_handler(shell);
    ASSERT_EQ(shell.handlers.size(), 1u);
    EXPECT_EQ(shell.handlers[0].first, "main");
  }
  void send(WindowEvent event) { shell.handlers[0].second(event); }

  RecordingShell shell;
};

TEST_F(MainWindowEvents, DragsBecomeDraggingAndADropOnlyDropped) {
  // Entering and each move emit dragging true, and leaving emits false. A drop emits only dropped,
  // with its paths converted as in DroppedPaths, even when the list is empty.
  send(DragEntered{{"/a"}, {10, 20}});
  send(DragMoved{{11, 21}});
  send(DragMoved{{12, 22}});
  send(DragLeft{});
  send(DragDropped{{"/a", "/b\xFF"}, {12, 22}});
  send(DragDropped{{}, {0, 0}});
  ASSERT_EQ(shell.emitted.size(), 6u);
  const std::pair<const char*, Json> expected[] = {
      {"parvela-files-dragging", true},
      {"parvela-files-dragging", true},
      {"parvela-files-dragging", true},
      {"parvela-files-dragging", false},
      {"parvela-files-dropped", Json{{"paths", {"/a", "/b\xEF\xBF\xBD"}}}},
      {"parvela-files-dropped", Json{{"paths", Json::array()}}},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shell.emitted[i].event, expected[i].first);
    EXPECT_EQ(shell.emitted[i].payload, expected[i].second);
  }
}

TEST_F(MainWindowEvents, CloseIsAlwaysRefusedAndHides) {
  CloseRequested close;
  WindowEvent event = close;
  // The handler gets the variant by reference and sets keep_open in it, which is how the close is
  // refused.
  shell.handlers[0].second(event);
  EXPECT_TRUE(std::get<CloseRequested>(event).keep_open);
  EXPECT_EQ(shell.requests, std::vector<std::string>{"hide main"});

  // Even when the window can no longer be found for hiding.
  shell.webview_to_window.clear();
  WindowEvent again = CloseRequested{};
  // With the window unfindable, the close is still refused but no hide is asked for.
  shell.handlers[0].second(again);
  EXPECT_TRUE(std::get<CloseRequested>(again).keep_open);
  EXPECT_EQ(shell.requests.size(), 1u);
}

// With no notification area showing the icon, nothing could bring a hidden window back: the
// close request, the command and the tray's "hide" all minimise it instead.
TEST_F(MainWindowEvents, CloseMinimisesWhileNoTrayIconIsShown) {
  shell.tray_shown = false;
  WindowEvent event = CloseRequested{};
  shell.handlers[0].second(event);
  EXPECT_TRUE(std::get<CloseRequested>(event).keep_open);
  hide_main_window(shell);
  // The close request and hide_main_window each asked for a minimise.
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"minimize main", "minimize main"}));

  // Once an icon is shown, hiding is hiding again.
  shell.tray_shown = true;
  WindowEvent again = CloseRequested{};
  shell.handlers[0].second(again);
  EXPECT_EQ(shell.requests.back(), "hide main");
}

TEST_F(MainWindowEvents, OtherWindowEventsDoNothing) {
  // None of these kinds emits anything or asks anything of the shell.
  for (WindowEvent event : {WindowEvent{Resized{}}, WindowEvent{Moved{}},
                            WindowEvent{FocusChanged{true}}, WindowEvent{FocusChanged{false}},
                            WindowEvent{ScaleFactorChanged{}}, WindowEvent{ThemeChanged{}},
                            WindowEvent{Destroyed{}}})
    send(event);
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_TRUE(shell.requests.empty());
}

}  // namespace
}  // namespace parvela
