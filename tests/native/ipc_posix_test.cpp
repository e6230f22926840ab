// The parvela-ipc tool itself: its line protocol, --record and --picks, against the real binary.
#include <gtest/gtest.h>

#include "support/command_env.h"
#include "support/ipc_session.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

class IpcTest : public ::testing::Test {
 protected:
  // Reads the record as one JSON value per newline-terminated line. A missing file gives no lines.
  // Text after the last newline is never parsed, so a line still being written is left out.
  std::vector<Json> record_lines() {
    std::vector<Json> lines;
    std::string text = fs::exists(record) ? file_content(record) : "";
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      lines.push_back(Json::parse(text.substr(start, end - start)));
    return lines;
  }

  // scratch must be declared before record, because record's initializer calls scratch.root() and
  // members are initialised in declaration order.
  ScratchHome scratch;
  fs::path record = scratch.root() / "record.jsonl";
};

// IpcSession drives the real binary: call sends a command with its args and returns the parsed
// answer, while exchange sends a raw line and returns the raw answer text.
TEST_F(IpcTest, AnswersEachLineInOrderThroughTheRealCommands) {
  IpcSession ipc(PARVELA_IPC_PATH);
  // With no saved config, load_config answers an empty string. save_config writes configJson to
  // the config file unchanged and answers null.
  EXPECT_EQ(ipc.call("load_config", Json::object()), Json({{"ok", ""}}));
  EXPECT_EQ(ipc.call("save_config", {{"configJson", "{\"v\":1}"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(file_content(scratch.config_file()), "{\"v\":1}");
  // No "args" is an empty object.
  EXPECT_EQ(ipc.exchange(R"({"cmd":"load_config"})"), R"({"ok":"{\"v\":1}"})");
  EXPECT_EQ(ipc.call("launch_target", Json::object()),
            Json({{"error",
                   "invalid args `target` for command `launch_target`: command launch_target "
                   "missing required key target"}}));
  // A "raw" member sends a bytes payload, which a command expecting named keys refuses.
  EXPECT_EQ(ipc.exchange(R"({"cmd":"reveal_target","raw":"{\"target\":\"/\"}"})"),
            R"({"error":"invalid args `target` for command `reveal_target`: command reveal_target )"
            R"(expected a value for key target but the IPC call used a bytes payload"})");
  // Command names must match exactly, letter case included. A name made of one space is echoed
  // back inside the error, which gives three spaces in a row.
  EXPECT_EQ(ipc.call("Load_config", Json::object()),
            Json({{"error", "Command Load_config not found"}}));
  EXPECT_EQ(ipc.call(" ", Json::object()), Json({{"error", "Command   not found"}}));
  // A bad line is answered and the tool goes on.
  for (const char* line : {"not json", "[1]", R"({"args":{}})", R"({"cmd":"load_config","args":[]})"}) {
    Json answer = Json::parse(ipc.exchange(line));
    EXPECT_TRUE(answer.contains("error")) << line;
  }
  EXPECT_EQ(ipc.call("get_desktop_dir", Json::object()),
            Json({{"ok", (scratch.home() / "Desktop").string()}}));
  // finish ends the session and returns the tool's exit code.
  EXPECT_EQ(ipc.finish(), 0);
}

TEST_F(IpcTest, AnOverDeepRequestIsAnsweredAndTheToolGoesOn) {
  IpcSession ipc(PARVELA_IPC_PATH);
  // Nesting this deep must be refused with the depth error instead of exhausting the stack. The
  // following load_config shows the tool is still serving.
  const std::size_t depth = 300000;
  std::string line = R"({"cmd":"save_config","args":{"configJson":)" + std::string(depth, '[') +
                     std::string(depth, ']') + "}}";
  EXPECT_EQ(Json::parse(ipc.exchange(line)),
            Json({{"error", "the call nests deeper than " + std::to_string(max_call_json_depth) +
                                " levels"}}));
  EXPECT_EQ(ipc.call("load_config", Json::object()), Json({{"ok", ""}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST_F(IpcTest, RecordsProgramStartsAndWindowRequestsInsteadOfMakingThem) {
  fs::path folder = scratch.root() / "a folder";
  fs::create_directories(folder);
  // With --record, program starts and window requests are written to the record instead of being
  // carried out, and each one is still answered with ok null.
  IpcSession ipc(PARVELA_IPC_PATH, {"--record", record.string()});
  EXPECT_EQ(ipc.call("launch_target", {{"target", "https://example.org"}}), Json({{"ok", nullptr}}));
  // Each line is in the record before its call is answered.
  ASSERT_EQ(record_lines().size(), 1u);
  EXPECT_EQ(ipc.call("reveal_target", {{"target", folder.string()}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.call("open_storage_folder", {{"storageDir", folder.string()}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.call("hide_window", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.call("set_always_on_top", {{"enabled", true}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.call("start_window_drag", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.finish(), 0);
  std::vector<Json> expected{
      {{"start", "rundll32.exe"}, {"args", {"url.dll,FileProtocolHandler", "https://example.org"}}},
      {{"start", "explorer.exe"}, {"args", {"/select," + folder.string()}}},
      {{"start", "explorer.exe"}, {"args", {folder.string()}}},
      {{"window", "hide"}, {"label", "main"}},
      {{"window", "set_always_on_top"}, {"label", "main"}, {"enabled", true}},
      {{"window", "start_drag"}, {"label", "main"}},
  };
  EXPECT_EQ(record_lines(), expected);

  // A startup id given to the tool goes with every start, as the desktop program's would.
  fs::remove(record);
  IpcSession with_id(PARVELA_IPC_PATH, {"--record", record.string(), "--startup-id", "ipc_TIME7"});
  EXPECT_EQ(with_id.call("launch_target", {{"target", folder.string()}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(with_id.call("open_config_folder", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(with_id.finish(), 0);
  expected = {
      {{"start", "explorer.exe"}, {"args", {folder.string()}}, {"startupId", "ipc_TIME7"}},
      {{"start", "explorer.exe"},
       {"args", {scratch.config_folder().string()}},
       {"startupId", "ipc_TIME7"}},
  };
  EXPECT_EQ(record_lines(), expected);
}

// The --picks list is used in order by any picker command, and a null entry answers null. Once the
// list runs out, every further pick answers null.
TEST_F(IpcTest, PickersTakeTheScriptedAnswersThenNull) {
  fs::path picks = scratch.root() / "picks.json";
  make_file(picks, R"(["/chosen/file.txt", null, "/chosen/folder"])");
  IpcSession ipc(PARVELA_IPC_PATH, {"--picks", picks.string()});
  EXPECT_EQ(ipc.call("pick_file", Json::object()), Json({{"ok", "/chosen/file.txt"}}));
  EXPECT_EQ(ipc.call("pick_folder", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.call("pick_storage_dir", Json::object()), Json({{"ok", "/chosen/folder"}}));
  EXPECT_EQ(ipc.call("pick_folder_for_export", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST_F(IpcTest, RefusesABadPicksFile) {
  fs::path picks = scratch.root() / "picks.json";
  make_file(picks, R"({"not": "a list"})");
  IpcSession ipc(PARVELA_IPC_PATH, {"--picks", picks.string()});
  // A picks file that is not a list makes the tool exit with code 2 before any call.
  EXPECT_EQ(ipc.finish(), 2);
}

}  // namespace
}  // namespace parvela::testing
