// The Win32 file-system primitives where Windows differs: UTF-16 names and their texts, no
// replacing renames and copies, read-only files, drive roots, the deletion after a move's copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/filesystem.h"
#include "support/temp_home.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

TEST(PathTextWindows, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  struct Case {
    std::wstring native;
    std::string lossy;
    bool exact;
  } cases[] = {
      {L"C:\\Docs\\caf\u00e9.txt", "C:\\Docs\\caf\xC3\xA9.txt", true},
      {L"C:\\\xD83D\xDE00", "C:\\\xF0\x9F\x98\x80", true},             // a pair: one code point
      {L"C:\\a\xD800" L"b", "C:\\a\xEF\xBF\xBD" "b", false},           // high surrogate alone
      {L"C:\\a\xDC00", "C:\\a\xEF\xBF\xBD", false},                    // low surrogate alone
      {L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD", false},            // the wrong order: two
      {L"\xD800", "\xEF\xBF\xBD", false},                              // at the very end
  };
  for (const auto& c : cases) {
    fs::path path(c.native);
    EXPECT_EQ(path_to_text_lossy(path), c.lossy);
    EXPECT_EQ(path_to_text_exact(path).has_value(), c.exact);
    if (c.exact) {
      EXPECT_EQ(*path_to_text_exact(path), c.lossy);
      EXPECT_EQ(path_from_text(c.lossy).native(), c.native);  // and back again
    }
  }
}

TEST(PathTextWindows, TextFromThePageIsUtf16Inside) {
  EXPECT_EQ(path_from_text("C:\\\xE2\x98\x95 \xF0\x9F\x93\x81").native(), L"C:\\\u2615 \xD83D\xDCC1");
  // Invalid UTF-8 cannot name a path: it becomes U+FFFD, never a different valid name.
  EXPECT_EQ(path_from_text("a\xFF" "b").native(), L"a\uFFFD" L"b");
}

class FilesystemWindows : public ::testing::Test {
 protected:
  TempHome home;
  fs::path at(const std::string& name) const { return home.root() / name; }
};

TEST_F(FilesystemWindows, RenameNeverReplaces) {
  make_file(at("a"), "a");
  make_file(at("b"), "b");
  auto renamed = rename_path(at("a"), at("b"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_FALSE(*renamed);
  EXPECT_EQ(file_content(at("a")), "a");
  EXPECT_EQ(file_content(at("b")), "b");


  fs::create_directories(at("dir"));
  renamed = rename_path(at("a"), at("dir"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_FALSE(*renamed);
  EXPECT_TRUE(fs::is_directory(at("dir")));
}

TEST_F(FilesystemWindows, CopiesKeepTheReadOnlyAttributeAndCanBeDeleted) {
  make_file(at("ro.txt"), "keep");
  ASSERT_TRUE(SetFileAttributesW(at("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directories(at("out"));
  auto copied = copy_to_temporary(at("ro.txt"), at("out"));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(file_content(copied->path), "keep");
  EXPECT_NE(GetFileAttributesW(copied->path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  // The source of a move is deleted after its copy, read-only or not.
  auto deleted = delete_one_file(at("ro.txt"));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(exists_here(at("ro.txt")));

  make_file(at("tree/sub/ro.txt"));
  SetFileAttributesW(at("tree/sub/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  deleted = delete_folder_tree(at("tree"));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(exists_here(at("tree")));
  SetFileAttributesW(copied->path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FilesystemWindows, FailuresCarryTheSystemsTextAndCode) {
  auto metadata = path_metadata(at("missing.txt"));
  ASSERT_FALSE(metadata);
  EXPECT_TRUE(metadata.error().ends_with("(os error 2)")) << metadata.error();
  EXPECT_GT(metadata.error().size(), std::string(" (os error 2)").size());
  auto listing = list_folder(at("missing"));
  ASSERT_FALSE(listing);
  EXPECT_TRUE(listing.error().find("(os error ") != std::string::npos) << listing.error();
}

TEST_F(FilesystemWindows, DriveRootsAreFoldersAndCanBeListed) {
  EXPECT_TRUE(is_existing_folder("C:\\"));
  auto type = path_own_type("C:\\");
  ASSERT_TRUE(type) << type.error();
  EXPECT_EQ(*type, EntryType::folder);
  auto listing = list_folder("C:\\");
  ASSERT_TRUE(listing) << listing.error();
  auto first = listing->next();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->path, fs::path("C:\\") / (*first)->name);  // no doubled separator
}

TEST_F(FilesystemWindows, AFolderInsideItselfIsSeenByIdentity) {
  fs::create_directories(at("outer/inner"));
  auto inside = lies_within(at("outer/inner"), at("outer"));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_TRUE(*inside);
  // Another spelling of the same folder: forward slashes, other letter case.
  inside = lies_within(fs::path(at("OUTER/INNER").generic_wstring()), at("outer"));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_TRUE(*inside);
  inside = lies_within(at("outer"), at("outer/inner"));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_FALSE(*inside);
}

// A copy's temporary is held while its writer lives: a sweep leaves it alone, then removes it once
// the hold is gone, read-only content included. A folder that only looks like one stays.
TEST_F(FilesystemWindows, OnlyAbandonedTemporariesAreSwept) {
  make_file(at("tree/sub/ro.txt"), "r");
  SetFileAttributesW(at("tree/sub/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  make_file(at("file.txt"), "f");
  SetFileAttributesW(at("file.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directories(at("out"));
  for (const char* source : {"tree", "file.txt"}) {
    SCOPED_TRACE(source);
    auto copy = copy_to_temporary(at(source), at("out"));
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_FALSE(remove_dead_temporary(copy->path).removed);
    remove_dead_temporaries(at("out"));
    EXPECT_TRUE(exists_here(copy->path)) << "held by its writer";
    copy->hold = TemporaryHold();
    EXPECT_TRUE(remove_dead_temporary(copy->path).removed);
    EXPECT_FALSE(exists_here(copy->path));
  }
  fs::create_directories(at("out/.parvela-0123456789ab.note"));
  remove_dead_temporaries(at("out"));
  EXPECT_TRUE(exists_here(at("out/.parvela-0123456789ab.note")));
  SetFileAttributesW(at("tree/sub/ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(at("file.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A held copy is put in place and removed through its hold.
TEST_F(FilesystemWindows, AHeldCopyCanBeRenamedIntoPlace) {
  make_file(at("tree/a.txt"), "a");
  fs::create_directories(at("out"));
  auto copy = copy_to_temporary(at("tree"), at("out"));
  ASSERT_TRUE(copy) << copy.error();
  auto renamed = rename_path(copy->path, at("out/tree"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_TRUE(*renamed);
  EXPECT_EQ(file_content(at("out/tree/a.txt")), "a");
}

// The deletion after a move's copy removes what the copy took and nothing else: an entry added
// or swapped in since stays, and so does every folder above it. wine has no links, so plain
// files and folders show the rule; a file swapped for a new one may even get the old one's index.
TEST_F(FilesystemWindows, TheSourceOfAMoveIsDeletedOnlyAsFarAsItWasCopied) {
  struct Case {
    const char* label;
    bool lone_file;                                     // the file a.txt is moved, not the tree
    std::function<void(const fs::path& tree)> change;  // made after the copy
    const char* stays;                                  // relative to the tree, whole afterwards
    const char* named;                                  // what the refusal names, relative to the tree
    bool second_name = false;  // sub/b.txt has a second name, b-again.txt, which may be named instead
  };
  const fs::path elsewhere = at("elsewhere");
  const auto swap_file = [](const fs::path& t) {
    fs::remove(t / "a.txt");
    make_file(t / "a.txt", "other");
  };
  const std::vector<Case> cases = {
      {"a file added", false, [](const fs::path& t) { make_file(t / "sub/new.txt", "new"); }, "sub/new.txt",
       "sub/new.txt"},
      {"a folder swapped for a plain folder of the same name", false,
       [&](const fs::path& t) {
         fs::rename(t / "sub", elsewhere / "sub");
         make_file(t / "sub/other.txt", "other");
       },
       "sub/other.txt", "sub"},
      {"a file swapped for another of the same name", false, swap_file, "a.txt", "a.txt"},
      {"a file rewritten in place", false, [](const fs::path& t) { make_file(t / "sub/b.txt", "B"); },
       "sub/b.txt", "sub/b.txt"},
      {"a file moved by itself, swapped for another", true, swap_file, "a.txt", "a.txt"},
      {"a file with a second name rewritten in place", false,
       [](const fs::path& t) { make_file(t / "sub/b.txt", "B"); }, "sub/b.txt", "sub/b.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(at("tree"));
    fs::remove_all(at("out"));
    fs::remove_all(elsewhere);
    const fs::path tree = at("tree");
    make_file(tree / "a.txt", "a");
    make_file(tree / "sub/b.txt", "b");
    make_file(elsewhere / "keep.txt", "keep");
    if (c.second_name)
      ASSERT_TRUE(CreateHardLinkW((tree / "b-again.txt").c_str(), (tree / "sub/b.txt").c_str(), nullptr));
    fs::create_directories(at("out"));
    const fs::path source = c.lone_file ? tree / "a.txt" : tree;
    auto copy = copy_to_temporary(source, at("out"), CopyRules{.source_deleted_after = true});
    ASSERT_TRUE(copy) << copy.error();
    c.change(tree);
    const std::string stays = file_content(tree / c.stays);
    auto deleted = delete_copied_source(source, copy->copied);
    if (deleted) {
      ADD_FAILURE() << "deleted whole";
      continue;
    }
    const auto refusal = [&](const char* named) {
      return "Source changed while it was copied: " + path_to_text_lossy((tree / named).make_preferred());
    };
    if (!c.second_name || deleted.error() != refusal("b-again.txt")) EXPECT_EQ(deleted.error(), refusal(c.named));
    EXPECT_EQ(file_content(tree / c.stays), stays);
    EXPECT_EQ(file_content(elsewhere / "keep.txt"), "keep");
  }

  // Unchanged, the whole source goes: read-only entries and a file with two names too.
  fs::remove_all(at("tree"));
  fs::remove_all(at("out"));
  make_file(at("tree/sub/b.txt"), "b");
  ASSERT_TRUE(CreateHardLinkW(at("tree/b-again.txt").c_str(), at("tree/sub/b.txt").c_str(), nullptr));
  make_file(at("tree/ro.txt"), "r");
  ASSERT_TRUE(SetFileAttributesW(at("tree/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(at("tree/sub").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directories(at("out"));
  auto copy = copy_to_temporary(at("tree"), at("out"), CopyRules{.source_deleted_after = true});
  ASSERT_TRUE(copy) << copy.error();
  auto deleted = delete_copied_source(at("tree"), copy->copied);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(exists_here(at("tree")));
  for (const char* name : {"ro.txt", "sub"})
    SetFileAttributesW((copy->path / name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace parvela::testing
