// Routing of the page's calls: own commands to the real dispatcher, built-ins through the grant
// table, and the texts of refused and unknown calls.
#include <gtest/gtest.h>

#include "commands/command_dispatcher.h"
#include "recording_shell.h"
#include "shell/ipc.h"
#include "support/temp_home.h"

namespace parvela {
namespace {

using testing::RecordingShell;

// Records hides and answers every dialog as cancelled, so no command waits on a picker. Window
// messages succeed without doing anything.
class NoDialogs : public AppHandle {
 public:
  std::string identifier() const override { return "com.brissom.parvela"; }
  void hide_main_window() override { ++hidden; }
  std::optional<std::filesystem::path> pick_file_dialog(const DialogSettings&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> pick_folder_dialog(const DialogSettings&) override {
    return std::nullopt;
  }
  Result<void> send_window_message(const std::string&, const WindowRequest&) override {
    return {};
  }
  int hidden = 0;
};

// A call made by the bundled page in window "main".
const CallOrigin main_page{.local = true,
                           .url = "parvela://localhost/index.html",
                           .window_label = "main",
                           .webview_label = "main"};

class Routing : public ::testing::Test {
 protected:
  // Sends one call through the router and returns what its reply callback received. The callback
  // must run exactly once before handle returns; otherwise the expectation fails and "no answer"
  // comes back.
  Result<Json> call(std::string name, Json args = Json::object(),
                    const CallOrigin& origin = main_page) {
    int answers = 0;
    Result<Json> answer = fail("no answer");
    router.handle(std::move(name), CallBody(std::move(args)), origin, [&](Result<Json> r) {
      ++answers;
      answer = std::move(r);
    });
    EXPECT_EQ(answers, 1);
    return answer;
  }

  // Members are built in declaration order, so the temporary home exists before the router and the
  // commands read its config folder.
  parvela::testing::TempHome home;
  RecordingShell shell;
  EventRegistry events;
  NoDialogs app;
  IpcRouter router{shell, events, app, command_dispatcher};
};

TEST_F(Routing, OwnCommandsReachTheDispatcher) {
  auto loaded = call("load_config");
  ASSERT_TRUE(loaded) << loaded.error();
  // With a blank config folder, load_config answers an empty string.
  EXPECT_EQ(*loaded, Json(""));
  // Arguments the command does not use are ignored.
  ASSERT_TRUE(call("hide_window", Json{{"extra", 1}}));
  EXPECT_EQ(app.hidden, 1);
}

TEST_F(Routing, UnknownAndRefusedCallsAnswerTheirTexts) {
  struct Case {
    std::string name;
    CallOrigin origin;
    std::string error;
  };
  CallOrigin remote = main_page;
  remote.local = false;
  remote.url = "https://example.org/";
  CallOrigin second = main_page;
  second.window_label = second.webview_label = "second";
  // Names match exactly, so a change of case or an added space gives an unknown command, and the
  // text repeats the name as sent, hence the double spaces. Ungranted built-ins, any call from a
  // remote page and a built-in from another window are refused. The last case passes the grant
  // table but this router does not offer it, so it is not found.
  const Case cases[] = {
      {"Load_config", main_page, "Command Load_config not found"},
      {" load_config", main_page, "Command  load_config not found"},
      {"", main_page, "Command  not found"},
      {"plugin:window|close", main_page, "Command plugin:window|close not allowed by ACL"},
      {"plugin:shell|open", main_page, "Command plugin:shell|open not allowed by ACL"},
      {"load_config", remote, "Command load_config not allowed by ACL"},
      {"plugin:event|listen", second, "Command plugin:event|listen not allowed by ACL"},
      // Granted but not offered by this shell.
      {"plugin:menu|new", main_page, "Command plugin:menu|new not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(c.name, Json::object(), c.origin);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(Routing, ListenRegistersAndEmitReachesTheListener) {
  // listen takes an event name, a target and a handler id, and answers the new event id as an
  // unsigned number. The listener is filed under the calling webview's label.
  auto id = call("plugin:event|listen",
                 Json{{"event", "parvela-files-dropped"}, {"target", {{"kind", "Any"}}},
                      {"handler", 7}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_number_unsigned());
  auto deliveries = events.deliveries("parvela-files-dropped", EventTarget::any());
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].handler_id, 7);
  EXPECT_EQ(deliveries[0].webview_label, "main");

  // unlisten takes the eventId that listen returned.
  ASSERT_TRUE(call("plugin:event|unlisten",
                   Json{{"event", "parvela-files-dropped"}, {"eventId", *id}}));
  EXPECT_TRUE(events.deliveries("parvela-files-dropped", EventTarget::any()).empty());
}

TEST_F(Routing, ListenChecksItsArguments) {
  struct Case {
    Json args;
    std::string error;
  };
  // Each text names the failing argument and the command. A handler must be a JSON integer, so a
  // string of digits is refused.
  const Case cases[] = {
      {Json::object(),
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {Json{{"event", "bad name"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid event name bad name"},
      {Json{{"event", "ok"}, {"target", {{"kind", "Nowhere"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: unknown target kind Nowhere"},
      {Json{{"event", "ok"}, {"target", {{"kind", "Any"}}}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected an "
       "integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call("plugin:event|listen", c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // A refused listen leaves nothing registered.
  EXPECT_EQ(events.size(), 0u);
}

TEST_F(Routing, WindowBuiltInsActOnTheNamedOrCallingWindow) {
  ASSERT_TRUE(call("plugin:window|start_dragging", Json{{"label", "main"}}));
  // Without a label, the call acts on the calling window, "main".
  ASSERT_TRUE(call("plugin:window|internal_toggle_maximize"));
  ASSERT_TRUE(call("plugin:window|set_always_on_top", Json{{"label", "main"}, {"value", true}}));
  // value must be a boolean. The refused call sends no request, which is why only three are
  // recorded.
  EXPECT_FALSE(call("plugin:window|set_always_on_top", Json{{"value", "true"}}));
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"start_dragging main",
                                                      "toggle_maximize main", "keep_above main"}));
}

}  // namespace
}  // namespace parvela
