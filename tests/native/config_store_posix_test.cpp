// The configuration file store, the pickers and the window commands, in a scratch home (the
// configuration folder comes from XDG_CONFIG_HOME here).
#include <gtest/gtest.h>

#include "commands/config_store.h"
#include "support/command_env.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

class ConfigStoreTest : public ::testing::Test {
 protected:
  ScratchHome scratch;
  StartRecorder recorder;
  FakeApp app;
};

TEST_F(ConfigStoreTest, MissingFileReadsAsEmptyAndTheFolderIsCreated) {
  ASSERT_FALSE(fs::exists(scratch.config_folder()));
  EXPECT_EQ(load_config(app), Result<std::string>(""));
  EXPECT_TRUE(fs::is_directory(scratch.config_folder()));
  EXPECT_FALSE(fs::exists(scratch.config_file()));
}

TEST_F(ConfigStoreTest, StoredTextIsAnsweredByteForByte) {
  for (std::string text : {std::string(""), std::string(" \n\t "), std::string("\xEF\xBB\xBF{}"),
                           std::string("not json {"), std::string("{\n  \"a\": \"\xC3\xA9\"\n}")}) {
    make_file(scratch.config_file(), text);
    EXPECT_EQ(load_config(app), Result<std::string>(text));
  }
}

TEST_F(ConfigStoreTest, SavedTextIsStoredExactlyAndReplacesLongerText) {
  ASSERT_TRUE(save_config(app, std::string(5000, 'x')));
  ASSERT_TRUE(save_config(app, "not json, short"));
  EXPECT_EQ(file_content(scratch.config_file()), "not json, short");
  EXPECT_EQ(load_config(app), Result<std::string>("not json, short"));
  ASSERT_TRUE(save_config(app, ""));
  EXPECT_EQ(file_content(scratch.config_file()), "");
  // No temporary or backup is left beside the file.
  EXPECT_EQ(names_in(scratch.config_folder()), std::vector<std::string>{"parvela.json"});
}

TEST_F(ConfigStoreTest, SaveKeepsTheFilesPermissionsAndSweepsInterruptedTemporaries) {
  ASSERT_TRUE(save_config(app, "old"));
  fs::permissions(scratch.config_file(), fs::perms(0600));
  make_file(scratch.config_folder() / ".parvela.json.0123456789ab.tmp", "left by a crash");
  make_file(scratch.config_folder() / "notes.txt", "the user's");
  ASSERT_TRUE(save_config(app, "new"));
  EXPECT_EQ(fs::status(scratch.config_file()).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(names_in(scratch.config_folder()),
            (std::vector<std::string>{"notes.txt", "parvela.json"}));
}

TEST_F(ConfigStoreTest, ALinkedFileIsReplacedWhereTheLinkPoints) {
  fs::path kept = scratch.root() / "dotfiles" / "parvela.json";
  make_file(kept, "old");
  fs::create_directories(scratch.config_folder());
  fs::create_symlink(kept, scratch.config_file());
  ASSERT_TRUE(save_config(app, "new"));
  EXPECT_TRUE(fs::is_symlink(scratch.config_file()));
  EXPECT_EQ(file_content(kept), "new");
  EXPECT_EQ(names_in(kept.parent_path()), std::vector<std::string>{"parvela.json"});
  EXPECT_EQ(load_config(app), Result<std::string>("new"));
}

TEST_F(ConfigStoreTest, InvalidUtf8FailsToLoadAndIsLeftAlone) {
  std::string bytes = "{\"a\": \"\xFF\xFE\"}";
  make_file(scratch.config_file(), bytes);
  auto loaded = load_config(app);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Could not read Parvela config: ")) << loaded.error();
  EXPECT_EQ(file_content(scratch.config_file()), bytes);
}

TEST_F(ConfigStoreTest, AFolderInTheFilesPlaceFailsBothWays) {
  fs::create_directories(scratch.config_file() / "inside");
  auto loaded = load_config(app);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Could not read Parvela config: ")) << loaded.error();
  auto saved = save_config(app, "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save Parvela config: Is a directory (os error 21)");
  EXPECT_EQ(names_in(scratch.config_folder()), std::vector<std::string>{"parvela.json"});
  EXPECT_TRUE(fs::exists(scratch.config_file() / "inside"));
}

TEST_F(ConfigStoreTest, AFileInTheFoldersPlaceFailsEveryCommand) {
  make_file(scratch.config_folder(), "a file, not a folder");
  auto loaded = load_config(app);
  std::vector<std::string> errors{loaded ? "" : loaded.error(), save_config(app, "{}").error(),
                                  open_config_folder(app).error()};
  for (const std::string& error : errors)
    EXPECT_TRUE(error.starts_with("Could not create config directory: ") &&
                error.find("(os error ") != std::string::npos)
        << error;
  EXPECT_EQ(file_content(scratch.config_folder()), "a file, not a folder");
  EXPECT_TRUE(recorder.starts.empty());
}

TEST_F(ConfigStoreTest, OpenConfigFolderCreatesAndOpensIt) {
  ASSERT_TRUE(open_config_folder(app));
  EXPECT_TRUE(fs::is_directory(scratch.config_folder()));
  ASSERT_EQ(recorder.starts.size(), 1u);
  EXPECT_EQ(recorder.starts[0].program, "explorer.exe");
  EXPECT_EQ(recorder.starts[0].arguments, std::vector<std::string>{scratch.config_folder().string()});

  recorder.failure = "boom (os error 5)";
  EXPECT_EQ(open_config_folder(app).error(), "Could not open folder in File Explorer: boom (os error 5)");
}

TEST_F(ConfigStoreTest, PickersPassOnlyTheirTitleAndAnswerTheChoice) {
  app.picks = {fs::path("/a/file.txt"), fs::path("/b"), std::nullopt, fs::path("/d"),
               fs::path("/e/\xFF.bin")};
  EXPECT_EQ(pick_file(app), std::optional<std::string>("/a/file.txt"));
  EXPECT_EQ(pick_folder(app), std::optional<std::string>("/b"));
  EXPECT_EQ(pick_storage_dir(app), std::nullopt);
  EXPECT_EQ(pick_folder_for_export(app), std::optional<std::string>("/d"));
  EXPECT_EQ(pick_file(app), std::optional<std::string>("/e/\xEF\xBF\xBD.bin"));
  EXPECT_EQ(pick_folder(app), std::nullopt);  // nothing left: as if cancelled
  EXPECT_EQ(app.dialogs, (std::vector<std::string>{
                             "file: Add file to Parvela", "folder: Add folder to Parvela",
                             "folder: Choose Parvela storage folder",
                             "folder: Choose where to place the Parvela item",
                             "file: Add file to Parvela", "folder: Add folder to Parvela"}));
}

TEST_F(ConfigStoreTest, WindowCommands) {
  hide_window(app);
  hide_window(app);
  EXPECT_EQ(app.hides, 2);
  EXPECT_TRUE(set_always_on_top({app, "main"}, true));
  EXPECT_TRUE(set_always_on_top({app, "main"}, false));
  EXPECT_TRUE(start_window_drag({app, "main"}));
  EXPECT_EQ(app.window_requests,
            (std::vector<std::string>{"main set_always_on_top true",
                                      "main set_always_on_top false", "main start_drag"}));
  app.window_failure = "runtime error: failed to send message to the webview";
  EXPECT_EQ(set_always_on_top({app, "main"}, true).error(),
            "Could not change always-on-top: runtime error: failed to send message to the webview");
  EXPECT_EQ(start_window_drag({app, "main"}).error(),
            "Could not start window drag: runtime error: failed to send message to the webview");
}

}  // namespace
}  // namespace parvela::testing
