// The storage folder commands on the real file system, in a fresh home folder per test.
#include "commands/storage_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/filesystem.h"
#include "platform/process.h"
#include "support/scratch_folder.h"

namespace parvela {
namespace {

namespace fs = std::filesystem;
using testing::exists_here;
using testing::file_content;
using testing::make_file;
using testing::names_in;
using testing::tree_of;

// Converts a path to the string form the commands take and return, so expected paths can be
// compared with their results as strings.
std::string text(const fs::path& path) { return path_to_text_lossy(path); }

// The text with white space around it. (Built by appending: g++ 12 warns falsely about
// " " + std::string at -O2.)
std::string spaced(const std::string& inner, const std::string& before = " ", const std::string& after = " ") {
  // Defaults put one space on each side; for example spaced("a", "  ", "\n") gives "  a\n". The
  // tests wrap paths this way to check that the commands trim surrounding white space.
  std::string out = before;
  out += inner;
  out += after;
  return out;
}

using StorageFolder = testing::ScratchFolder;

// The cases show the rules group_folder_name applies. Characters not allowed in a folder name
// become underscores, as in ":" and "/" giving "Docs_ 2024_25". White space and full stops are
// trimmed from both ends. A name that is left empty becomes "General". Inner tabs and non-ASCII
// letters are kept.
TEST(GroupFolderName, MakesFolderSafeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Docs: 2024/25", "Docs_ 2024_25"},
      {"  ..Photos..  ", "Photos"},
      {"???", "___"},
      {"a\"b*c<d>e\\f|g", "a_b_c_d_e_f_g"},
      {"", "General"},
      {" \t\xE3\x80\x80 ", "General"},  // ideographic space is white space too
      {"...", "General"},
      {". .", " "},  // white space uncovered by the full stops stays
      {"Tab\there", "Tab\there"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  // Streaming the input name makes a failing case identify itself in the output.
  for (const auto& [name, expected] : cases) EXPECT_EQ(group_folder_name(name), expected) << name;
}

// Only the ends are trimmed, so the inner space of "a b" stays. Multibyte white space at either
// end is trimmed along with ASCII white space.
TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\xC2\xA0 \t a b \r\n\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not
  EXPECT_EQ(trim_white_space(" \n "), "");
}

// A trailing separator or "." names the folder before it. "..", "." and a root have no last name
// and give an empty path.
TEST(LastName, TakesTheLastNameOfAPath) {
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {fs::path("a") / "b.txt", "b.txt"},
      {fs::path("a") / "folder" / "", "folder"},
      {fs::path("a") / "folder" / ".", "folder"},
      {fs::path("a") / "..", ""},
      {fs::path("."), ""},
      {fs::current_path().root_path(), ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(last_name(path), expected) << path;
}

// Each case lists the names already taken, the wanted name and the expected free one. The counter
// goes before the last extension, so "a.tar.gz" becomes "a.tar (2).gz". A leading dot does not
// start an extension, so ".gitignore" becomes ".gitignore (2)". An existing folder takes a name
// just as a file does.
TEST_F(StorageFolder, UniqueDestinationCountsBeforeTheLastExtension) {
  // One folder is reused by every case, so it is removed and made again before each case to start
  // empty.
  fs::path folder = home.root() / "names";
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{}, "free.txt", "free.txt"},
      {{"report.pdf"}, "report.pdf", "report (2).pdf"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
      {{".gitignore"}, ".gitignore", ".gitignore (2)"},
      {{"a.tar.gz"}, "a.tar.gz", "a.tar (2).gz"},
      {{"notes."}, "notes.", "notes (2)."},
      {{"Photos/"}, "Photos", "Photos (2)"},
  };
  for (const auto& [taken, wanted, expected] : cases) {
    // Our own removal: the C++ library's cannot remove "notes." on Windows.
    if (fs::exists(folder)) ASSERT_TRUE(delete_folder_tree(folder));
    fs::create_directories(folder);
    for (const auto& name : taken) {
      // A trailing '/' in a taken name marks it as a folder to create rather than a file.
      if (name.ends_with('/'))
        fs::create_directories(folder / name);
      else
#ifdef _WIN32
        // In the long form, which keeps a name's trailing dot as the commands' paths do.
        make_file(fs::path(L"\\\\?\\" + (folder / name).wstring()));
#else
        make_file(folder / name);
#endif
    }
    auto found = unique_destination(folder / wanted);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, folder / expected) << wanted;
    EXPECT_EQ(names_in(folder).size(), taken.size()) << "nothing is created";
  }
}

// With "x.txt" and every number from 2 to 9999 taken, no candidate is free. The error names the
// last one tried, "x (9999).txt".
TEST_F(StorageFolder, UniqueDestinationFailsWhenEveryNumberIsTaken) {
  fs::path folder = home.root() / "full";
  make_file(folder / "x.txt");
  for (int n = 2; n <= 9999; ++n) make_file(folder / ("x (" + std::to_string(n) + ").txt"));
  auto found = unique_destination(folder / "x.txt");
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("x (9999).txt"), std::string::npos) << found.error();

  // The move fails whole and leaves the source where it was.
  fs::path source = drop("x.txt", "mine");
  // The same exhausted search makes the move fail before anything is moved.
  auto moved = move_out_of_storage(text(source), text(folder));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Could not move item out of Parvela storage: no free name"))
      << moved.error();
  EXPECT_EQ(file_content(source), "mine");
  // Still 9999 names, so the failed move added nothing to the full folder.
  EXPECT_EQ(names_in(folder).size(), 9999u);
}

// On this platform the first call expects the root returned by root(). Once the user directory
// setting is removed, the default falls back to Parvela_Storage in the home folder. Either way the
// folder is created.
TEST_F(StorageFolder, DefaultRootIsInDocumentsElseInTheProfileFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the folders come from the shell there: storage_folder_windows_test";
#endif
  auto dir = get_default_storage_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, text(root()));
  EXPECT_TRUE(fs::is_directory(root()));

  home.write_user_dirs(std::nullopt);
  dir = get_default_storage_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, text(home.home() / "Parvela_Storage"));
  EXPECT_TRUE(fs::is_directory(home.home() / "Parvela_Storage"));
}

TEST_F(StorageFolder, DefaultRootThatCannotBeCreated) {
  // A plain file at the root's path makes creating the folder fail.
  make_file(root(), "a file in the way");
  auto dir = get_default_storage_dir(app);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("Could not create Parvela storage folder: ")) << dir.error();
  // Every command given a blank storage folder answers that same text.
  auto scanned = scan_storage(" ", app);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), dir.error());
}

TEST_F(StorageFolder, MoveToStorageMovesIntoTheCategoryFolder) {
  fs::path source = drop("report.pdf", "pdf bytes");
  // The source is padded with spaces before it and a newline after, to show it is trimmed. The
  // empty root selects the default. The group name goes through group_folder_name, so "Docs:
  // 2024/25" lands in "Docs_ 2024_25".
  auto moved = move_to_storage(spaced(text(source), "  ", "\n"), "", "Docs: 2024/25", app);
  ASSERT_TRUE(moved) << moved.error();
  fs::path expected = root() / "Docs_ 2024_25" / "report.pdf";
  EXPECT_EQ(*moved, text(expected));
  EXPECT_EQ(file_content(expected), "pdf bytes");
  EXPECT_FALSE(exists_here(source));

  // A second file of the same name gets a numbered name; the first stays as it is.
  source = drop("report.pdf", "second");
  // A root of only white space also means the default. The existing "report.pdf" pushes the new
  // file to "report (2).pdf".
  moved = move_to_storage(text(source), " \t", "Docs: 2024/25", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, text(root() / "Docs_ 2024_25" / "report (2).pdf"));
  EXPECT_EQ(file_content(expected), "pdf bytes");
}

// The empty subfolder is checked too, so a folder move keeps empty folders as well as files.
TEST_F(StorageFolder, MoveToStorageOfAFolderKeepsItsContent) {
  fs::path folder = home.desktop() / "Project";
  make_file(folder / "a.txt", "a");
  make_file(folder / "sub" / "b.txt", "b");
  fs::create_directories(folder / "empty");
  auto moved = move_to_storage(text(folder), "", "Work", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(tree_of(root() / "Work" / "Project"),
            (std::vector<std::string>{"a.txt", "empty", "sub", "sub/b.txt"}));
  EXPECT_FALSE(exists_here(folder));
}

// "Project/" and "Project/." name the folder itself: it is moved whole, under its own name.
TEST_F(StorageFolder, AFolderWithASeparatorOrDotAtTheEndIsMovedWhole) {
  // Every ending must resolve to the folder itself rather than to its content or an empty name.
  std::vector<std::string> endings = {"/", "/.", "/./", "//"};
#ifdef _WIN32
  endings.insert(endings.end(), {"\\", "\\.", "\\.\\"});
#endif
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending);
    fs::path folder = home.desktop() / "Project";
    make_file(folder / "a.txt", "a");
    make_file(folder / "sub" / "b.txt", "b");
    // Each pass recreates "Project" on the desktop, so later passes collide with the copies
    // already in "Work".
    auto moved = move_to_storage(text(folder) + ending, "", "Work", app);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(tree_of(fs::path(*moved)), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
    // Only the first seven characters are compared because later passes get numbered names such as
    // "Project (2)".
    EXPECT_EQ(fs::path(*moved).filename().string().substr(0, 7), "Project");
    EXPECT_FALSE(exists_here(folder));
  }
  // One entry per ending shows that no pass merged into an earlier one.
  EXPECT_EQ(names_in(root() / "Work").size(), endings.size());
}

// Moving an item onto its own destination still counts its current name as taken. The file is
// therefore renamed to "note (2).txt" and the old name disappears.
TEST_F(StorageFolder, MoveToStorageOfAnItemAlreadyInItsCategoryTakesTheNextName) {
  fs::path stored = root() / "Files" / "note.txt";
  make_file(stored, "n");
  auto moved = move_to_storage(text(stored), text(root()), "Files", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, text(root() / "Files" / "note (2).txt"));
  EXPECT_EQ(names_in(root() / "Files"), (std::vector<std::string>{"note (2).txt"}));
}

// A relative root is resolved against the working folder. The returned path keeps the root as
// written, relative, with the group and name joined on.
TEST_F(StorageFolder, MoveToStorageWithARelativeRootUsesTheWorkingFolder) {
  fs::path work = home.root() / "work";
  fs::create_directories(work);
  fs::path previous = fs::current_path();
  fs::current_path(work);
  fs::path source = drop("r.txt");
  auto moved = move_to_storage(text(source), " rel/store/ ", "G", app);
  // The working folder is restored before any ASSERT, because a failing ASSERT returns early and
  // would leave later tests in the wrong folder.
  fs::current_path(previous);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, text(fs::path("rel/store/") / "G" / "r.txt"));
  EXPECT_TRUE(fs::exists(work / "rel" / "store" / "G" / "r.txt"));
}

TEST_F(StorageFolder, MoveToStorageFailures) {
  fs::path missing = home.desktop() / "gone.txt";
  auto moved = move_to_storage(spaced(text(missing)), "", "G", app);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Dropped path no longer exists: " + text(missing));
  // The missing source is detected before the storage root is created.
  EXPECT_FALSE(exists_here(root())) << "nothing is created for a missing source";

  // A root with no last name: the root and category folders stay, the move fails.
  moved = move_to_storage(text(fs::current_path().root_path()), "", "G", app);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Source path has no file/folder name");
  EXPECT_TRUE(fs::is_directory(root() / "G"));

  fs::path source = drop("a.txt");
  // A file at the requested root's path blocks creating the root.
  make_file(home.root() / "blocked", "a file where the root should be");
  moved = move_to_storage(text(source), text(home.root() / "blocked"), "G", app);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Could not create storage root: ")) << moved.error();

  make_file(root() / "Clash", "a file where the category should be");
  moved = move_to_storage(text(source), "", "Clash", app);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Could not create group storage folder: ")) << moved.error();
  EXPECT_EQ(file_content(source), "data");
}

TEST_F(StorageFolder, AFolderIsNeverMovedOrCopiedIntoItself) {
  // The storage root inside the folder that is moved into storage.
  fs::path outer = home.root() / "outer";
  make_file(outer / "keep.txt", "k");
  fs::path inner_root = outer / "store";
  // The storage root lies inside the folder being moved, so the move is refused rather than moving
  // the folder into itself.
  auto moved = move_to_storage(text(outer), text(inner_root), "G", app);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Could not move into Parvela storage: ")) << moved.error();
  EXPECT_EQ(file_content(outer / "keep.txt"), "k");
  EXPECT_TRUE(names_in(inner_root / "G").empty()) << "nothing is written inside the folder";

  auto copied = copy_to_folder(text(outer), text(outer / "deeper" / "still"));
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().starts_with("Could not copy item out of Parvela storage: "))
      << copied.error();
  EXPECT_TRUE(names_in(outer / "deeper" / "still").empty());

  copied = copy_to_folder(text(outer), text(outer));
  ASSERT_FALSE(copied);
  EXPECT_EQ(names_in(outer), (std::vector<std::string>{"deeper", "keep.txt", "store"}));
}

// Only the direct children of category folders are entries. The loose file in the root, the "deep"
// folder below "Sub" and the empty category produce nothing. Names starting with a dot are listed.
TEST_F(StorageFolder, ScanListsEntriesOfEveryCategoryFolder) {
  make_file(root() / "loose.txt");  // lies in the root: no entry
  make_file(root() / "Docs" / "a.txt");
  fs::create_directories(root() / "Docs" / "Sub" / "deep");
  fs::create_directories(root() / "Empty");
  make_file(root() / "Web" / ".hidden");
  auto entries = scan_storage("", app);
  ASSERT_TRUE(entries) << entries.error();
  // Scan order follows the directory listing, so the entries are sorted by path before comparing.
  std::sort(entries->begin(), entries->end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(*entries, (std::vector<StorageEntry>{
                          {"Docs", "Sub", text(root() / "Docs" / "Sub"), "folder"},
                          {"Docs", "a.txt", text(root() / "Docs" / "a.txt"), "file"},
                          {"Web", ".hidden", text(root() / "Web" / ".hidden"), "file"},
                      }));
  // The JSON field order is group, name, path, kind. The path is spliced in from its own dump so
  // that the expected text needs no hand-written escaping.
  Json json = (*entries)[0];
  EXPECT_EQ(json.dump(), R"({"group":"Docs","name":"Sub","path":)" + json["path"].dump() +
                             R"(,"kind":"folder"})");
}

TEST_F(StorageFolder, ScanOfAMissingRootCreatesItAndFindsNothing) {
  fs::path missing = home.root() / "new" / "root";
  // A missing root, given with padding, is trimmed, created with its parents, and scanned as
  // empty.
  auto entries = scan_storage(spaced(text(missing), "  ", "  "), app);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(fs::is_directory(missing));

  // A file at the root's path cannot be created or read as a folder.
  make_file(home.root() / "file-root");
  entries = scan_storage(text(home.root() / "file-root"), app);
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().starts_with("Could not create/read storage root: ")) << entries.error();
}

// A name proves nothing: the user's files and folders named like the program's temporaries are
// listed and kept whole by every scan, move and copy; only a temporary the program made itself,
// whose writer is gone, is removed.
class LookAlikes : public testing::ScratchFolder {
 protected:
  // Uses EXPECT rather than ASSERT so that a failed scan yields an empty list, through value_or,
  // instead of aborting the helper.
  std::vector<std::string> names_listed() {
    auto entries = scan_storage("", app);
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::string> names;
    for (const auto& entry : entries.value_or(std::vector<StorageEntry>{})) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LookAlikes, TheUsersFileOfThatNameMovedIntoStorageIsAnEntry) {
  auto moved = move_to_storage(text(drop(".parvela-0123456789ab.part", "mine")), "", "Docs", app);
  ASSERT_TRUE(moved) << moved.error();
  // Scanning twice shows that a scan does not remove the user's file even though its name matches
  // the temporary pattern.
  EXPECT_EQ(names_listed(), std::vector<std::string>{".parvela-0123456789ab.part"});
  EXPECT_EQ(names_listed(), std::vector<std::string>{".parvela-0123456789ab.part"});
  ASSERT_TRUE(exists_here(*moved));
  EXPECT_EQ(file_content(*moved), "mine");

  // Beside it, a look-alike folder stays listed and whole; a killed copy's temporary goes.
  make_file(root() / "Docs" / ".parvela-00000000000c.part" / "x.txt", "x");
  testing::leave_killed_copy(*moved, root() / "Docs");
  EXPECT_EQ(names_listed(), (std::vector<std::string>{".parvela-00000000000c.part", ".parvela-0123456789ab.part"}));
  // The listing and the disk agree. The killed copy's temporary was removed and the user's folder
  // of a similar name stayed.
  EXPECT_EQ(names_in(root() / "Docs"), (std::vector<std::string>{".parvela-00000000000c.part", ".parvela-0123456789ab.part"}));
}

TEST_F(LookAlikes, OnTheDesktopTheySurviveACopyThere) {
  const fs::path desktop = home.desktop();
  make_file(desktop / ".parvela-00000000000a.part", "file data");
  make_file(desktop / ".parvela-00000000000b.part" / "inside.txt", "folder data");
  make_file(desktop / ".parvela.json.0123456789ab.tmp", "saved by hand");
  make_file(root() / "Docs" / "plan.txt", "plan");
  // A killed copy's temporary is left on the desktop before the copy there. Only that temporary
  // may be removed, while the user's look-alike files and folder must survive.
  testing::leave_killed_copy(root() / "Docs" / "plan.txt", desktop);
  auto copied = copy_to_folder(text(root() / "Docs" / "plan.txt"), text(desktop));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(names_in(desktop), (std::vector<std::string>{".parvela-00000000000a.part", ".parvela-00000000000b.part",
                                                         ".parvela.json.0123456789ab.tmp", "plan.txt"}));
  ASSERT_TRUE(exists_here(desktop / ".parvela-00000000000b.part" / "inside.txt"));
  EXPECT_EQ(file_content(desktop / ".parvela-00000000000a.part"), "file data");
  EXPECT_EQ(file_content(desktop / ".parvela-00000000000b.part" / "inside.txt"), "folder data");
}

TEST_F(StorageFolder, CopyToFolderCopiesBesideWhatIsThere) {
  fs::path stored = root() / "Docs" / "plan.txt";
  make_file(stored, "plan");
  fs::path out = home.root() / "export";
  auto copied = copy_to_folder(spaced(text(stored), " ", ""), text(out));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, text(out / "plan.txt"));
  // The trailing space on the destination is trimmed. Because "plan.txt" is now taken, the second
  // copy gets "plan (2).txt" and the stored file stays.
  copied = copy_to_folder(text(stored), text(out) + " ");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, text(out / "plan (2).txt"));
  EXPECT_EQ(file_content(out / "plan (2).txt"), "plan");
  EXPECT_EQ(file_content(stored), "plan");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"plan (2).txt", "plan.txt"}));
}

TEST_F(StorageFolder, CopyToFolderCopiesAWholeFolder) {
  fs::path stored = root() / "Work" / "Site";
  make_file(stored / "index.html", "<p>");
  make_file(stored / "css" / "a.css", "a{}");
  fs::create_directories(stored / "img");
  fs::path out = home.root() / "export";
  // An existing "Site" folder is not merged into. The copy takes "Site (2)" and "other.txt" stays
  // alone in the original.
  make_file(out / "Site" / "other.txt", "not merged into");
  auto copied = copy_to_folder(text(stored), text(out));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, text(out / "Site (2)"));
  EXPECT_EQ(tree_of(out / "Site (2)"), (std::vector<std::string>{"css", "css/a.css", "img", "index.html"}));
  EXPECT_EQ(tree_of(out / "Site"), (std::vector<std::string>{"other.txt"}));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"Site", "Site (2)"})) << "no temporary left";
}

TEST_F(StorageFolder, MoveOutOfStorageMovesBesideWhatIsThere) {
  fs::path stored = root() / "Docs" / "plan.txt";
  make_file(stored, "stored");
  // The desktop folder comes from get_desktop_dir as text, the same form a caller would pass on.
  auto desktop = get_desktop_dir(app);
  ASSERT_TRUE(desktop) << desktop.error();
  make_file(home.desktop() / "plan.txt", "already here");
  auto moved = move_out_of_storage(text(stored), *desktop);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, text(home.desktop() / "plan (2).txt"));
  EXPECT_EQ(file_content(home.desktop() / "plan.txt"), "already here");
  EXPECT_EQ(file_content(home.desktop() / "plan (2).txt"), "stored");
  // Moving the only item out leaves its category folder empty but in place.
  EXPECT_TRUE(names_in(root() / "Docs").empty()) << "the emptied category folder stays";
}

TEST_F(StorageFolder, CopyAndMoveOutFailures) {
  fs::path out = home.root() / "never";
  // Both commands share a signature, so the same failure checks run once for each through function
  // pointers.
  for (auto* command : {&copy_to_folder, &move_out_of_storage}) {
    auto result = (*command)(spaced(text(home.root() / "missing")), text(out));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Source path does not exist: " + text(home.root() / "missing"));
    // The source is checked before the destination folder is created, so a missing source leaves
    // no folder behind.
    EXPECT_FALSE(exists_here(out)) << "the destination folder is not created";

    fs::path source = drop("s.txt");
    make_file(home.root() / "in-the-way");
    // The destination's parent is a plain file, so the destination folder cannot be created. The
    // source must still exist afterwards.
    result = (*command)(text(source), text(home.root() / "in-the-way" / "sub"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not create destination folder: ")) << result.error();
    EXPECT_TRUE(exists_here(source));
  }
}

TEST_F(StorageFolder, DesktopFolderFromUserDirsElseInTheProfileFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the folders come from the shell there: storage_folder_windows_test";
#endif
  // The user directory setting uses "$HOME/…", which is expanded to the home folder. The named
  // Desktop folder is created when missing.
  home.write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  auto desktop = get_desktop_dir(app);
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(*desktop, text(home.home() / "Schreibtisch"));
  EXPECT_TRUE(fs::is_directory(home.home() / "Schreibtisch"));

  // With no setting written, the fallback is "Desktop" in the home folder.
  home.write_user_dirs(std::nullopt);
  desktop = get_desktop_dir(app);
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(*desktop, text(home.home() / "Desktop"));

  // The configured Desktop path is a plain file, so creating or accessing it fails.
  make_file(home.home() / "Desktop2");
  home.write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop2\"\n");
  desktop = get_desktop_dir(app);
  ASSERT_FALSE(desktop);
  EXPECT_TRUE(desktop.error().starts_with("Could not create/access Desktop folder: ")) << desktop.error();
}

TEST_F(StorageFolder, OpenStorageFolderCreatesTheRootAndOpensIt) {
  std::vector<ProgramStart> starts;
  // The hook replaces actually starting a program and records each request. The earlier hook is
  // kept so it can be restored.
  auto previous = set_program_start_hook([&](const ProgramStart& start) -> Result<void> {
    starts.push_back(start);
    return {};
  });
  auto opened = open_storage_folder("", app);
  fs::path custom = home.root() / "custom";
  auto opened_custom = open_storage_folder(spaced(text(custom)), app);
  // The hook is restored before any ASSERT can return early, so later tests start programs
  // normally.
  set_program_start_hook(std::move(previous));
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened_custom) << opened_custom.error();
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_TRUE(fs::is_directory(custom));
  ASSERT_EQ(starts.size(), 2u);
  // The recorded start names "explorer.exe" with the created folder as its only argument, for both
  // the default root and the trimmed custom one.
  EXPECT_EQ(starts[0].program, "explorer.exe");
  EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{text(root())}));
  EXPECT_EQ(starts[1].arguments, (std::vector<std::string>{text(custom)}));

  make_file(home.root() / "file");
  // A path below a plain file cannot be created, so the folder is not opened.
  auto refused = open_storage_folder(text(home.root() / "file" / "x"), app);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not create/open storage folder: ")) << refused.error();
}

}  // namespace
}  // namespace parvela
