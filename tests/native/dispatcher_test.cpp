// The dispatcher's contract: which names it takes, which argument error a call receives, and
// the kind of every answer. Bodies run for real in a scratch home; program starts are recorded.
#include <gtest/gtest.h>

#include "support/command_env.h"

namespace parvela::testing {
namespace {

// Gtest builds a fresh fixture for each test, so every test starts with an empty scratch home, an
// empty record of program starts and a fake app with no window requests, hides or picks.
class DispatcherTest : public ::testing::Test {
 protected:
  // Command bodies that touch files work under this home, so a test can check afterwards that no
  // storage folder appeared under its documents folder.
  ScratchHome scratch;
  // recorder.starts stays empty unless a body started a program, which is how the tests show that
  // a refused call launched nothing.
  StartRecorder recorder;
  // The fake app records each window request as text, counts hides and hands out its queued picks
  // to the picker commands.
  FakeApp app;
};

// Names are matched exactly: a different case, leading or trailing whitespace, a prefix, the empty
// name, a plugin-style name and a trailing newline all go unhandled and get no response at all.
TEST_F(DispatcherTest, NamesOutsideTheSetAreLeftUnanswered) {
  for (const char* name : {"Load_config", " load_config", "load_config ", "", "load", "LOAD_CONFIG",
                           "plugin:event|listen", "load_config\n"}) {
    Answer answer = dispatch(app, name);
    // The name is printed between quotes so that whitespace and the newline show in a failure
    // message.
    EXPECT_FALSE(answer.handled) << '"' << name << '"';
    EXPECT_EQ(answer.responses, 0) << '"' << name << '"';
  }
}

// Every one of the 19 names is handled and answered exactly once, even when its body lacks the
// arguments it needs, because a bad argument is answered with an error rather than left open.
TEST_F(DispatcherTest, EveryNameOfTheSetIsAnsweredExactlyOnce) {
  const char* names[] = {"load_config",      "save_config",       "get_default_storage_dir",
                         "open_config_folder", "open_storage_folder", "launch_target",
                         "reveal_target",    "move_to_storage",   "hide_window",
                         "set_always_on_top", "start_window_drag", "get_desktop_dir",
                         "scan_storage",     "copy_to_folder",    "move_out_of_storage",
                         "pick_file",        "pick_folder",       "pick_storage_dir",
                         "pick_folder_for_export"};
  for (const char* name : names) {
    // Each name is tried with an empty JSON object and with a one-byte raw body, which covers both
    // kinds of call body.
    for (CallBody body : {CallBody(Json::object()), CallBody(RawBody{{'x'}})}) {
      Answer answer = dispatch(app, name, body);
      EXPECT_TRUE(answer.handled) << name;
      EXPECT_EQ(answer.responses, 1) << name;
    }
  }
}

TEST(Responder, AnswersOnceWhicheverCopyAnswersAndAnswersADroppedCall) {
  std::vector<std::string> seen;
  // The sink writes a success as its JSON dump and a failure as "error: " plus its text, so one
  // vector shows both the order and the kind of answers.
  auto sink = [&seen](Result<Json> r) { seen.push_back(r ? r->dump() : "error: " + r.error()); };
  {
    Responder first(sink);
    // The copy and the original share one call, so whichever of them answers first settles it for
    // both.
    Responder copy = first;
    copy(Json(1));
    // The call was already answered with 1 through the copy, so this answer of 2 and the failure
    // after it are dropped.
    first(Json(2));
    first(fail("late"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1"}));

  seen.clear();
  {
    Responder first(sink);
    { Responder copy = first; }
    EXPECT_TRUE(seen.empty()) << "a copy going is no drop while another holds the call";
  }
  // Only when the last holder is destroyed without answering does the sink get a single drop
  // error.
  EXPECT_EQ(seen, (std::vector<std::string>{"error: The call was dropped without an answer"}));
}

// One row gives a command, the arguments sent and the exact error text expected back.
struct ArgumentCase {
  const char* command;
  Json args;
  std::string error;
};

// Keys are checked in a fixed order for each command, whatever order the JSON holds them in. For
// move_to_storage that order is source, storageDir, groupName: a null storageDir is reported
// before the missing groupName, and a source of 1 is reported even though groupName comes first in
// the object.
TEST_F(DispatcherTest, FirstBadArgumentInTheRowsOrderEndsTheCall) {
  const ArgumentCase cases[] = {
      {"launch_target", Json::object(),
       "invalid args `target` for command `launch_target`: command launch_target missing required "
       "key target"},
      {"move_to_storage", Json::object(),
       "invalid args `source` for command `move_to_storage`: command move_to_storage missing "
       "required key source"},
      {"move_to_storage", {{"source", "/nowhere"}, {"storageDir", nullptr}},
       "invalid args `storageDir` for command `move_to_storage`: invalid type: null, expected a "
       "string"},
      {"move_to_storage", {{"groupName", "G"}, {"storageDir", ""}, {"source", 1}},
       "invalid args `source` for command `move_to_storage`: invalid type: integer `1`, expected a "
       "string"},
      {"move_to_storage", {{"source", "/a"}, {"storageDir", "/b"}},
       "invalid args `groupName` for command `move_to_storage`: command move_to_storage missing "
       "required key groupName"},
      {"set_always_on_top", {{"enabled", "true"}},
       "invalid args `enabled` for command `set_always_on_top`: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_always_on_top", {{"enabled", 1}},
       "invalid args `enabled` for command `set_always_on_top`: invalid type: integer `1`, "
       "expected a boolean"},
      {"save_config", {{"configJson", Json::object()}},
       "invalid args `configJson` for command `save_config`: invalid type: map, expected a string"},
      {"scan_storage", Json::object(),
       "invalid args `storageDir` for command `scan_storage`: command scan_storage missing "
       "required key storageDir"},
      {"copy_to_folder", {{"source", "/a"}, {"destinationDir", Json::array()}},
       "invalid args `destinationDir` for command `copy_to_folder`: invalid type: sequence, "
       "expected a string"},
      {"move_out_of_storage", {{"source", false}},
       "invalid args `source` for command `move_out_of_storage`: invalid type: boolean `false`, "
       "expected a string"},
      {"open_storage_folder", {{"storageDir", 1.5}},
       "invalid args `storageDir` for command `open_storage_folder`: invalid type: floating point "
       "`1.5`, expected a string"},
  };
  // Each row must be handled with exactly one failing answer whose text matches in full, including
  // the type names null, integer, string, map, sequence, boolean and floating point.
  for (const ArgumentCase& c : cases) {
    Answer answer = dispatch(app, c.command, c.args);
    ASSERT_TRUE(answer.handled) << c.command;
    EXPECT_EQ(answer.responses, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error.value_or("<no error>"), c.error) << c.command << " " << c.args.dump();
  }
  // Nothing ran: no program was started and no storage folder came into being.
  EXPECT_TRUE(recorder.starts.empty());
  // Had any body run, moving to the default storage could have created this folder under the
  // scratch documents folder.
  EXPECT_FALSE(std::filesystem::exists(scratch.documents() / "Parvela_Storage"));
  // No window was asked to do anything either.
  EXPECT_TRUE(app.window_requests.empty());
}

TEST_F(DispatcherTest, ANulInATextThatNamesAPathOrProgramArgumentIsRefusedBeforeAnythingRuns) {
  namespace fs = std::filesystem;
  const fs::path file = scratch.root() / "f.txt";
  const fs::path store = scratch.root() / "store";
  // The length argument makes a one-character string holding NUL, whereas a plain "\0" literal
  // would give an empty string.
  const std::string nul("\0", 1);
  make_file(file, "mine");
  // cut is the real path followed by NUL and more text. Read only up to the NUL, it would name the
  // existing file, so refusing it shows that the whole text is checked.
  const std::string kept = file.string(), cut = kept + nul + "IGNORED";
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  // The rows cover each key that names a path, a group name or a launch or reveal target, with the
  // NUL placed at the start, in the middle and at the end.
  const Case cases[] = {
      {"move_to_storage", {{"source", cut}, {"storageDir", store.string()}, {"groupName", "G"}},
       "source"},
      {"move_to_storage",
       {{"source", kept}, {"storageDir", store.string() + nul}, {"groupName", "G"}}, "storageDir"},
      {"move_to_storage",
       {{"source", kept}, {"storageDir", store.string()}, {"groupName", "a" + nul + "b"}},
       "groupName"},
      {"copy_to_folder", {{"source", cut}, {"destinationDir", store.string()}}, "source"},
      {"copy_to_folder", {{"source", kept}, {"destinationDir", store.string() + nul + "x"}},
       "destinationDir"},
      {"move_out_of_storage", {{"source", kept}, {"destinationDir", nul + store.string()}},
       "destinationDir"},
      {"scan_storage", {{"storageDir", store.string() + nul}}, "storageDir"},
      {"open_storage_folder", {{"storageDir", store.string() + nul}}, "storageDir"},
      {"launch_target", {{"target", cut}}, "target"},
      {"reveal_target", {{"target", "https://example.org/" + nul + "--x"}}, "target"},
  };
  // Every row fails with the same fixed text, which names only its key and command.
  for (const Case& c : cases) {
    Answer answer = dispatch(app, c.command, c.args);
    EXPECT_EQ(answer.error.value_or("<no error>"),
              std::string("invalid args `") + c.key + "` for command `" + c.command +
                  "`: the text holds a NUL character, which no path, name or program argument "
                  "can hold")
        << c.command;
  }
  // The file is untouched, the store was never created and nothing was started, so each refusal
  // came before any work.
  EXPECT_EQ(file_content(file), "mine");
  EXPECT_FALSE(fs::exists(store));
  EXPECT_TRUE(recorder.starts.empty());
  // The configuration's text is content, not a name: stored as sent.
  EXPECT_EQ(dispatch(app, "save_config", Json{{"configJson", "{\"a\":\"" + nul + "\"}"}}).ok,
            Json(nullptr));
  EXPECT_EQ(file_content(scratch.config_file()), "{\"a\":\"" + nul + "\"}");
}

TEST(CallJson, NestingIsRefusedPastTheLimitWithoutExhaustingTheStack) {
  // The text wraps depth brackets in the call object and its args object, so its total nesting is
  // depth plus 2.
  auto nested = [](std::size_t depth, char open, char close) {
    return R"({"cmd":"x","args":{"a":)" + std::string(depth, open) + std::string(depth, close) +
           "}}";
  };
  // Two levels are the call and its arguments.
  auto fits = parse_call_json(nested(max_call_json_depth - 2, '[', ']'));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_TRUE(fits->is_object());
  // One level past the limit is refused with the depth message. So is 200000 levels, which the
  // parser must refuse without recursing that deep.
  for (std::size_t depth : {std::size_t(max_call_json_depth - 1), std::size_t(200000)}) {
    auto deep = parse_call_json(nested(depth, '[', ']'));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error(), "the call nests deeper than " + std::to_string(max_call_json_depth) +
                                " levels");
  }
  // Objects count toward the depth as well: 200000 nested {"a": objects around a 1 are refused
  // too.
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(200000, '}');
  EXPECT_FALSE(parse_call_json(objects));
  // Text that is no JSON is no failure of depth: the caller finds no command in it.
  auto malformed = parse_call_json("not json");
  // Malformed text is a successful parse that yields a discarded value, so the caller goes on and
  // finds no command rather than reporting a depth error.
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(malformed->is_discarded());
}

TEST_F(DispatcherTest, RawBodyFailsOnTheFirstJsonArgument) {
  // A raw body fails on the first JSON key in the command's order, here source, with a message
  // naming the bytes payload.
  Answer answer = dispatch(app, "move_to_storage", RawBody{{'{', '}'}});
  EXPECT_EQ(answer.error.value_or(""),
            "invalid args `source` for command `move_to_storage`: command move_to_storage expected "
            "a value for key source but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, CommandsWithoutJsonArgumentsIgnoreTheBody) {
  // Commands that take no JSON arguments ignore unknown keys and even a wrongly typed configJson,
  // and accept an empty raw body.
  for (CallBody body : {CallBody(Json{{"extra", 1}, {"configJson", 5}}), CallBody(RawBody{})}) {
    // With these bodies load_config answers an empty string, while hide_window and pick_file
    // answer null.
    EXPECT_EQ(dispatch(app, "load_config", body).ok, Json("")) << "load_config";
    EXPECT_EQ(dispatch(app, "hide_window", body).ok, Json(nullptr)) << "hide_window";
    EXPECT_EQ(dispatch(app, "pick_file", body).ok, Json(nullptr)) << "pick_file";
  }
  // The count of 2 is one hide per body, so hide_window really ran both times.
  EXPECT_EQ(app.hides, 2);
}

TEST_F(DispatcherTest, CallingWindowWithAForeignWebviewFailsBeforeTheFlagIsRead) {
  CallingWebview mixed{"main", "main", {"main", "other"}};
  for (const char* command : {"set_always_on_top", "start_window_drag"}) {
    // The arguments lack the enabled flag. Getting the window error instead of a missing-key error
    // shows that the window is checked before the flag.
    Answer answer = dispatch(app, command, Json::object(), mixed);
    EXPECT_EQ(answer.error.value_or(""), "current webview is not a webview window") << command;
  }
  // Neither failed command reached the app.
  EXPECT_TRUE(app.window_requests.empty());
}

TEST_F(DispatcherTest, WindowCommandsReachTheCallingWindow) {
  CallingWebview webview{"panel", "panel", {"panel"}};
  // Each request is recorded with the calling window's label, panel here, and in the order the
  // calls were made.
  EXPECT_EQ(dispatch(app, "set_always_on_top", Json{{"enabled", true}}, webview).ok, Json(nullptr));
  EXPECT_EQ(dispatch(app, "set_always_on_top", Json{{"enabled", false}}, webview).ok,
            Json(nullptr));
  EXPECT_EQ(dispatch(app, "start_window_drag", Json::object(), webview).ok, Json(nullptr));
  EXPECT_EQ(app.window_requests,
            (std::vector<std::string>{"panel set_always_on_top true",
                                      "panel set_always_on_top false", "panel start_drag"}));
}

TEST_F(DispatcherTest, AnswerKinds) {
  // text
  EXPECT_TRUE(dispatch(app, "get_default_storage_dir").ok->is_string());
  // nothing
  EXPECT_EQ(dispatch(app, "save_config", Json{{"configJson", "{}"}}).ok, Json(nullptr));
  EXPECT_EQ(dispatch(app, "launch_target", Json{{"target", "https://example.org"}}).ok,
            Json(nullptr));
  // text or null
  app.picks = {std::filesystem::path("/chosen/file.txt"), std::nullopt};
  EXPECT_EQ(dispatch(app, "pick_file").ok, Json("/chosen/file.txt"));
  EXPECT_EQ(dispatch(app, "pick_folder").ok, Json(nullptr));
  // list of entries, members in their fixed order
  std::filesystem::path root = scratch.root() / "store";
  make_file(root / "Docs" / "a.txt", "a");
  // The scan groups files by the folder directly under the root, so Docs/a.txt becomes one entry
  // in group Docs.
  Answer scan = dispatch(app, "scan_storage", Json{{"storageDir", root.string()}});
  ASSERT_TRUE(scan.ok) << scan.error.value_or("");
  ASSERT_EQ(scan.ok->size(), 1u);
  // The entry is compared as dumped text rather than as a value.
  EXPECT_EQ(scan.ok->at(0).dump(),
            Json({{"group", "Docs"},
                  {"name", "a.txt"},
                  {"path", (root / "Docs" / "a.txt").string()},
                  {"kind", "file"}})
                .dump());
  // An empty storageDir is a valid text: the default root.
  EXPECT_EQ(dispatch(app, "scan_storage", Json{{"storageDir", ""}}).ok, Json::array());
}

TEST_F(DispatcherTest, ABodysFailureTextPassesUnchanged) {
  // A target of only whitespace gets the body's own failure text, with no invalid-args prefix.
  EXPECT_EQ(dispatch(app, "launch_target", Json{{"target", "  \t"}}).error, "Empty target");
  // The failure names the source without its surrounding spaces, so the body trims the source
  // before checking that it exists.
  EXPECT_EQ(dispatch(app, "move_to_storage",
                     Json{{"source", " /no/such/file "}, {"storageDir", ""}, {"groupName", "G"}})
                .error,
            "Dropped path no longer exists: /no/such/file");
}

}  // namespace
}  // namespace parvela::testing
