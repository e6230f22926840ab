// The configuration file store, the pickers and the window commands, in a scratch home (the
// configuration folder comes from XDG_CONFIG_HOME here).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <thread>

#include "commands/config_store.h"
#include "support/command_env.h"
#include "support/posix_temporaries.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order and destroyed in reverse, so the scratch home is set up
// before the recorder and the app, and outlives both.
class ConfigStoreTest : public ::testing::Test {
 protected:
  ScratchHome scratch;
  // Tests read recorder.starts for the programs a command asked to start, and set recorder.failure
  // to make the next start fail with that text.
  StartRecorder recorder;
  // Tests preload app.picks and app.window_failure, and read back app.dialogs, app.hides and
  // app.window_requests to see what each command asked of the application.
  FakeApp app;
};

// A load with nothing on disk answers empty text. It creates the configuration folder as a side
// effect, but never the file.
TEST_F(ConfigStoreTest, MissingFileReadsAsEmptyAndTheFolderIsCreated) {
  ASSERT_FALSE(fs::exists(scratch.config_folder()));
  EXPECT_EQ(load_config(app), Result<std::string>(""));
  EXPECT_TRUE(fs::is_directory(scratch.config_folder()));
  EXPECT_FALSE(fs::exists(scratch.config_file()));
}

// The load hands back the stored bytes unchanged: a leading byte-order mark, bare whitespace, text
// that is not JSON and multibyte UTF-8 all come back exactly.
TEST_F(ConfigStoreTest, StoredTextIsAnsweredByteForByte) {
  for (std::string text : {std::string(""), std::string(" \n\t "), std::string("\xEF\xBB\xBF{}"),
                           std::string("not json {"), std::string("{\n  \"a\": \"\xC3\xA9\"\n}")}) {
    make_file(scratch.config_file(), text);
    EXPECT_EQ(load_config(app), Result<std::string>(text));
  }
}

// The long text is saved first, so a shorter save that wrote in place without truncating would
// leave a tail of 'x' and fail the content check.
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

// The file's mode is narrowed to 0600 before the second save. A replacing save must carry that
// mode over to the new file. It must also remove the dead temporary while leaving notes.txt.
TEST_F(ConfigStoreTest, SaveKeepsTheFilesPermissionsAndSweepsInterruptedTemporaries) {
  ASSERT_TRUE(save_config(app, "old"));
  fs::permissions(scratch.config_file(), fs::perms(0600));
  make_dead_temporary(scratch.config_folder() / ".parvela.json.0123456789ab.tmp", "left by a crash");
  make_file(scratch.config_folder() / "notes.txt", "the user's");
  ASSERT_TRUE(save_config(app, "new"));
  EXPECT_EQ(fs::status(scratch.config_file()).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(names_in(scratch.config_folder()),
            (std::vector<std::string>{"notes.txt", "parvela.json"}));
}

// The user's files beside the document are theirs whatever their names: named like a temporary,
// even exactly like one, they carry no mark of ours and a save leaves them whole.
TEST_F(ConfigStoreTest, ASaveNeverRemovesTheUsersFilesNamedLikeItsTemporaries) {
  // Each of these names looks like a temporary, and one matches the pattern exactly, but all are
  // made with make_file and so carry no mark.
  const std::vector<std::string> users = {".parvela.json.2024-01-01.tmp", ".parvela.json.0123456789ab.tmp",
                                          ".parvela.json.backup.tmp", ".parvela.json.x.tmp",
                                          ".parvela-0123456789ab.part"};
  for (const auto& name : users) make_file(scratch.config_folder() / name, "kept: " + name);
  // One genuinely dead temporary sits among them, so the test also shows the sweep still runs in
  // the same save.
  make_dead_temporary(scratch.config_folder() / ".parvela.json.00000000000f.tmp", "left by a crash");
  ASSERT_TRUE(save_config(app, "new"));
  std::vector<std::string> expected = users;
  expected.push_back("parvela.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(scratch.config_folder()), expected);
  for (const auto& name : users) EXPECT_EQ(file_content(scratch.config_folder() / name), "kept: " + name);
  // The saved file is the user's now: it carries no mark of a temporary.
  char value[64];
  // getxattr fails, returning a negative value, when the saved file has no posix::temporary_mark
  // attribute.
  EXPECT_LT(::getxattr(scratch.config_file().c_str(), posix::temporary_mark, value, sizeof value), 0);
}

// With parvela.json a link, the save must keep the link and replace the file it points at. The
// names_in check on the dotfiles folder shows no temporary was left beside the target.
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

TEST_F(ConfigStoreTest, OnlyARegularFileIsEverReplaced) {
  fs::create_directories(scratch.config_folder());
  fs::path fifo = scratch.root() / "elsewhere" / "pipe";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    fs::path stands;  // what the save finds at the final name, links followed
    bool linked;
  };
  // Both cases expect the error to name the final object after links are followed: the config path
  // for a direct FIFO, the elsewhere/pipe path for a link.
  for (const Case& c : {Case{"a FIFO in the file's place", scratch.config_file(), false},
                        Case{"a link to a FIFO", fifo, true}}) {
    // fs::remove on a name that does not exist returns false without throwing, so the first pass
    // starts from an empty folder.
    fs::remove(scratch.config_file());
    if (c.linked)
      fs::create_symlink(c.stands, scratch.config_file());
    else
      ASSERT_EQ(::mkfifo(c.stands.c_str(), 0600), 0);
    auto saved = save_config(app, "{}");
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), "Could not save Parvela config: Not a regular file: " + c.stands.string())
        << c.what;
    EXPECT_TRUE(fs::is_fifo(c.stands)) << c.what;
    EXPECT_EQ(fs::is_symlink(scratch.config_file()), c.linked) << c.what;
    // Exactly one name in the FIFO's folder means the refused save left no temporary there.
    EXPECT_EQ(names_in(c.stands.parent_path()).size(), 1u) << c.what;
  }
}

// Opening a FIFO for reading blocks until a writer appears, so a load that does not check the file
// type first would hang here.
TEST_F(ConfigStoreTest, AFifoInTheFilesPlaceIsRefusedWithoutWaitingForAWriter) {
  fs::create_directories(scratch.config_folder());
  ASSERT_EQ(::mkfifo(scratch.config_file().c_str(), 0600), 0);
  // Should the load block on the FIFO, a writer that comes and goes lets it return, so the test
  // fails on its answer instead of hanging.
  std::promise<void> loaded;
  std::thread unblocker([&, done = loaded.get_future()] {
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
    // O_NONBLOCK makes this open fail when no reader is waiting. It therefore only ever releases a
    // load that is actually blocked on the FIFO.
    int fd = ::open(scratch.config_file().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  auto answer = load_config(app);
  // Signalling before the join lets the thread return at once, instead of sleeping out its full
  // five seconds.
  loaded.set_value();
  unblocker.join();
  // The streamed message is only evaluated when the assertion fails, that is when answer holds a
  // value, so calling value() there is valid.
  ASSERT_FALSE(answer) << "answered \"" << answer.value() << '"';
  EXPECT_EQ(answer.error(),
            "Could not read Parvela config: Not a regular file: " + scratch.config_file().string());
  EXPECT_TRUE(fs::is_fifo(scratch.config_file()));
}

// LiveTemporary keeps a temporary open as an unfinished save would. A sweep must recognise that it
// is still held and leave it in place.
TEST_F(ConfigStoreTest, ATemporaryWhoseWriterStillHoldsItIsNotSwept) {
  ASSERT_TRUE(save_config(app, "old"));
  fs::path live = scratch.config_folder() / ".parvela.json.0123456789ab.tmp";
  LiveTemporary writer(live, posix::TemporaryKind::file, "another copy's save in progress");
  ASSERT_TRUE(save_config(app, "new"));
  EXPECT_EQ(file_content(live), "another copy's save in progress");
  writer.die();  // the next save removes it
  ASSERT_TRUE(save_config(app, "newer"));
  EXPECT_EQ(names_in(scratch.config_folder()), std::vector<std::string>{"parvela.json"});
  EXPECT_EQ(file_content(scratch.config_file()), "newer");
}

// The two texts differ in length and letter, so any interleaving of the two writers shows up as a
// size or content that matches neither.
TEST_F(ConfigStoreTest, TwoSaversAtOnceBothSucceedAndLeaveOneWholeText) {
  const std::string texts[2] = {std::string(20000, 'a'), std::string(30000, 'b')};
  std::atomic<int> failures{0};
  std::string first_failure;
  auto saver = [&](const std::string& text) {
    // failures++ returns the old count atomically, so exactly one thread records first_failure. It
    // is read only after both threads have joined.
    for (int i = 0; i < 150; ++i)
      if (auto saved = save_config(app, text); !saved && failures++ == 0)
        first_failure = saved.error();
  };
  std::thread one(saver, texts[0]), two(saver, texts[1]);
  one.join();
  two.join();
  EXPECT_EQ(failures, 0) << first_failure;
  std::string content = file_content(scratch.config_file());
  EXPECT_TRUE(content == texts[0] || content == texts[1]) << content.size() << " bytes";
  EXPECT_EQ(names_in(scratch.config_folder()), std::vector<std::string>{"parvela.json"});
}

// The second name keeps the old text only if the save writes a new file and renames it into place,
// rather than overwriting the shared inode.
TEST_F(ConfigStoreTest, ASaveBreaksAHardLinkAndLeavesTheOtherNameAlone) {
  ASSERT_TRUE(save_config(app, "old"));
  fs::path other = scratch.root() / "second-name.json";
  fs::create_hard_link(scratch.config_file(), other);
  ASSERT_TRUE(save_config(app, "new"));
  EXPECT_EQ(file_content(scratch.config_file()), "new");
  EXPECT_EQ(file_content(other), "old");
}

// The bytes are not valid UTF-8. The load must refuse them and must not rewrite the file.
TEST_F(ConfigStoreTest, InvalidUtf8FailsToLoadAndIsLeftAlone) {
  std::string bytes = "{\"a\": \"\xFF\xFE\"}";
  make_file(scratch.config_file(), bytes);
  auto loaded = load_config(app);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Could not read Parvela config: ")) << loaded.error();
  EXPECT_EQ(file_content(scratch.config_file()), bytes);
}

// A folder at the file's name makes the load fail and the save fail with the OS error text. The
// folder and its contents are left in place.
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

// A regular file sits where the configuration folder should be. Every command must fail on
// creating the folder, and none of them may start a program.
TEST_F(ConfigStoreTest, AFileInTheFoldersPlaceFailsEveryCommand) {
  make_file(scratch.config_folder(), "a file, not a folder");
  auto loaded = load_config(app);
  // If the load unexpectedly succeeds, an empty string stands in for its error and then fails the
  // prefix check, instead of calling error() on a success.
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

  // A failing start comes back as the recorder's text behind the command's own prefix.
  recorder.failure = "boom (os error 5)";
  EXPECT_EQ(open_config_folder(app).error(), "Could not open folder in File Explorer: boom (os error 5)");
}

// The pickers take from app.picks in order, one per call, and std::nullopt acts as a cancel. The
// invalid byte in the last path comes back as the UTF-8 replacement character.
TEST_F(ConfigStoreTest, PickersPassOnlyTheirTitleAndAnswerTheChoice) {
  app.picks = {fs::path("/a/file.txt"), fs::path("/b"), std::nullopt, fs::path("/d"),
               fs::path("/e/\xFF.bin")};
  EXPECT_EQ(pick_file(app), std::optional<std::string>("/a/file.txt"));
  EXPECT_EQ(pick_folder(app), std::optional<std::string>("/b"));
  EXPECT_EQ(pick_storage_dir(app), std::nullopt);
  EXPECT_EQ(pick_folder_for_export(app), std::optional<std::string>("/d"));
  EXPECT_EQ(pick_file(app), std::optional<std::string>("/e/\xEF\xBF\xBD.bin"));
  EXPECT_EQ(pick_folder(app), std::nullopt);  // nothing left: as if cancelled
  // app.dialogs records a kind and a title for every call, including the final one that found
  // nothing left to pick.
  EXPECT_EQ(app.dialogs, (std::vector<std::string>{
                             "file: Add file to Parvela", "folder: Add folder to Parvela",
                             "folder: Choose Parvela storage folder",
                             "folder: Choose where to place the Parvela item",
                             "file: Add file to Parvela", "folder: Add folder to Parvela"}));
}

// Both hides are counted. The other window commands are recorded as the window label followed by
// the request. Once window_failure is set, each failure is returned behind that command's own
// prefix.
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
