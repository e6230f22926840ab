// File-system primitives on real files in a fresh folder per test; cases every system shares.
#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "support/scratch_folder.h"

namespace parvela {
namespace {

namespace fs = std::filesystem;
using testing::exists_here;
using testing::file_content;
using testing::make_file;
using testing::names_in;
using testing::tree_of;

using FileSystem = testing::ScratchFolder;

// Failures carry the system's text with its error number.
void expect_os_error(const std::string& text) {
  // Only the shape of the failure text is checked: it must contain " (os error " and end in ")",
  // so any system message and any error number pass.
  EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(")")) << text;
}

// make_folder_tree succeeds again on a folder that already exists, and also on the same path given
// with a trailing separator.
TEST_F(FileSystem, MakeFolderTreeCreatesEveryMissingParent) {
  ASSERT_TRUE(make_folder_tree(at("a/b/c")));
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  EXPECT_TRUE(make_folder_tree(at("a/b/c"))) << "an existing folder is success";
  EXPECT_TRUE(make_folder_tree(at("a/b/c/")));

  make_file(at("file"));
  // Both paths fail: "file" because a plain file already holds the name, and "file/below" because
  // a parent on the way is a file, not a folder. Each failure carries the system's error text.
  for (const char* blocked : {"file", "file/below"}) {
    auto made = make_folder_tree(at(blocked));
    ASSERT_FALSE(made) << blocked;
    expect_os_error(made.error());
  }
}

// path_metadata reports the kind and the byte size, so 5 matches "12345". is_existing_folder folds
// both a missing path and a file into false, while path_metadata on a missing path gives an error.
TEST_F(FileSystem, MetadataAndFolderTest) {
  make_file(at("f.txt"), "12345");
  fs::create_directories(at("d"));
  auto file = path_metadata(at("f.txt"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->is_file);
  EXPECT_FALSE(file->is_folder);
  EXPECT_EQ(file->size, 5u);
  EXPECT_TRUE(path_metadata(at("d"))->is_folder);
  EXPECT_TRUE(is_existing_folder(at("d")));
  EXPECT_FALSE(is_existing_folder(at("f.txt")));
  EXPECT_FALSE(is_existing_folder(at("missing")));
  auto missing = path_metadata(at("missing"));
  ASSERT_FALSE(missing);
  expect_os_error(missing.error());
}

// Each next() gives an expected of optional entry: an error on failure, nullopt at the end,
// otherwise one entry. The loop stops at the first nullopt.
TEST_F(FileSystem, ListFolderGivesEachEntryOnce) {
  make_file(at("list/a.txt"));
  fs::create_directories(at("list/sub"));
  auto listing = list_folder(at("list"));
  ASSERT_TRUE(listing) << listing.error();
  std::map<std::string, FolderEntry> seen;
  for (;;) {
    auto entry = listing->next();
    ASSERT_TRUE(entry) << entry.error();
    if (!*entry) break;
    // Entries are stored by name, so the order in which the system lists them does not matter.
    seen[(*entry)->name.string()] = **entry;
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["a.txt"].type, EntryType::file);
  EXPECT_EQ(seen["a.txt"].path, at("list") / "a.txt");
  EXPECT_EQ(seen["sub"].type, EntryType::folder);
  // Once the end has been reached, another next() still gives nullopt rather than an error or a
  // restart. value() would throw if it were an error.
  EXPECT_TRUE(listing->next().value() == std::nullopt) << "the end stays the end";

  auto missing = list_folder(at("nothing"));
  ASSERT_FALSE(missing);
  expect_os_error(missing.error());
}

// The copy lands directly in the destination under a name starting with '.'. Empty folders and
// nested files are copied too, and a second copy gets a name of its own.
TEST_F(FileSystem, CopyToTemporaryMakesAHiddenCompleteCopy) {
  make_file(at("tree/a.txt"), "a");
  make_file(at("tree/sub/b.txt"), "b");
  fs::create_directories(at("tree/empty"));
  fs::create_directories(at("out"));
  auto tree = copy_to_temporary(at("tree"), at("out"));
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->path.parent_path(), at("out"));
  EXPECT_TRUE(tree->path.filename().string().starts_with("."));
  EXPECT_EQ(tree_of(tree->path), (std::vector<std::string>{"a.txt", "empty", "sub", "sub/b.txt"}));
  EXPECT_EQ(file_content(tree->path / "sub" / "b.txt"), "b");

  auto file = copy_to_temporary(at("tree/a.txt"), at("out"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_NE(file->path, tree->path);
  EXPECT_EQ(file_content(file->path), "a");
  EXPECT_EQ(names_in(at("out")).size(), 2u);

  // A failed copy from a missing source leaves nothing behind in out, so the count stays at 2.
  EXPECT_FALSE(copy_to_temporary(at("missing"), at("out")));
  EXPECT_EQ(names_in(at("out")).size(), 2u);
}

// A copy that is not placed goes, and only while its name still holds it: what took the name
// meanwhile is someone else's, and carries no mark of ours.
TEST_F(FileSystem, DiscardingACopyRemovesOnlyTheCopyHeld) {
  make_file(at("tree/a.txt"), "a");
  fs::create_directories(at("out"));
  // The same rule is checked for a folder source and for a lone file source.
  for (const char* source : {"tree", "tree/a.txt"}) {
    SCOPED_TRACE(source);
    auto copy = copy_to_temporary(at(source), at("out"));
    ASSERT_TRUE(copy) << copy.error();
    // A fresh copy is recognised as one of ours before it is discarded.
    EXPECT_TRUE(is_own_temporary(copy->path));
    // discard_copy takes the copy by move; afterwards out must be empty.
    discard_copy(std::move(*copy));
    EXPECT_EQ(names_in(at("out")), std::vector<std::string>{});

    copy = copy_to_temporary(at(source), at("out"));
    ASSERT_TRUE(copy) << copy.error();
    // The path is kept because the copy is moved into discard_copy below.
    const fs::path name = copy->path;
    auto renamed = rename_path(name, at("out/moved"));
    ASSERT_TRUE(renamed && *renamed);
    // Once the copy has been renamed away, a user file takes its old name. discard_copy must then
    // leave that file's content alone, and it must not count as ours.
    make_file(name, "the user's");
    discard_copy(std::move(*copy));
    EXPECT_EQ(file_content(name), "the user's");
    EXPECT_FALSE(is_own_temporary(name));
    // out/moved is still there from the rename, so out is remade empty for the next source.
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
  }
}

// rename_path returns expected<bool>: an error only when the system fails (here a missing source),
// false when the target name is taken, and true once the rename is done. When it returns false,
// neither path changes.
TEST_F(FileSystem, RenamePathNeverReplaces) {
  make_file(at("a.txt"), "a");
  make_file(at("b.txt"), "b");
  auto taken = rename_path(at("a.txt"), at("b.txt"));
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_FALSE(*taken);
  EXPECT_EQ(file_content(at("a.txt")), "a");
  EXPECT_EQ(file_content(at("b.txt")), "b");

  auto renamed = rename_path(at("a.txt"), at("c.txt"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_TRUE(*renamed);
  EXPECT_EQ(file_content(at("c.txt")), "a");
  EXPECT_FALSE(exists_here(at("a.txt")));

  make_file(at("dir/inside.txt"), "i");
  fs::create_directories(at("other"));
  // A target that is an empty folder counts as taken as well.
  EXPECT_FALSE(*rename_path(at("dir"), at("other"))) << "not even onto an empty folder";
  EXPECT_TRUE(*rename_path(at("dir"), at("moved")));
  EXPECT_EQ(file_content(at("moved/inside.txt")), "i");

  auto missing = rename_path(at("missing"), at("x"));
  ASSERT_FALSE(missing);
  expect_os_error(missing.error());
}

TEST_F(FileSystem, DeleteOneFileAndTree) {
  make_file(at("f"));
  ASSERT_TRUE(delete_one_file(at("f")));
  EXPECT_FALSE(exists_here(at("f")));
  // A second delete finds nothing and fails with the system's error.
  expect_os_error(delete_one_file(at("f")).error());

  make_file(at("t/a/b/c.txt"));
  fs::create_directories(at("t/empty"));
  make_file(at("t/.hidden"));
  // delete_folder_tree removes nested, empty and dot-named entries alike.
  ASSERT_TRUE(delete_folder_tree(at("t")));
  EXPECT_FALSE(exists_here(at("t")));
  expect_os_error(delete_folder_tree(at("t")).error());
}

// Valid UTF-8 comes back byte for byte, and an empty file gives an empty string. Byte sequences
// that are not UTF-8 give an error naming UTF-8, and a missing file gives the system's error.
TEST_F(FileSystem, ReadTextFileChecksUtf8) {
  make_file(at("good.json"), "{\"name\":\"Caf\xC3\xA9\"}");
  EXPECT_EQ(read_regular_text_file(at("good.json")).value(), "{\"name\":\"Caf\xC3\xA9\"}");
  make_file(at("empty"), "");
  EXPECT_EQ(read_regular_text_file(at("empty")).value(), "");
  // The same file "bad" is rewritten each round, and each of these byte strings must be refused.
  for (const std::string bad : {"\xC3", "a\xFF", "\xED\xA0\x80", "\xC0\xAF"}) {
    make_file(at("bad"), bad);
    auto read = read_regular_text_file(at("bad"));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("UTF-8"), std::string::npos) << read.error();
  }
  expect_os_error(read_regular_text_file(at("missing")).error());
}

// same_file compares the files the paths lead to, so "x/y/../f" matches "x/f". A missing path
// makes the whole result an error, not false.
TEST_F(FileSystem, IdentityComparesFilesNotTexts) {
  make_file(at("x/f"));
  fs::create_directories(at("x/y/z"));
  EXPECT_TRUE(*same_file(at("x/f"), at("x/y/../f")));
  EXPECT_FALSE(*same_file(at("x/f"), at("x/y")));
  EXPECT_FALSE(same_file(at("x/f"), at("missing")));

  // lies_within(inner, outer) counts a folder as lying within itself and resolves ".." before
  // comparing. An outer path that is really below the inner one gives false.
  EXPECT_TRUE(*lies_within(at("x"), at("x")));
  EXPECT_TRUE(*lies_within(at("x/y/z"), at("x")));
  EXPECT_TRUE(*lies_within(at("x/y/z/.."), at("x/y")));
  EXPECT_FALSE(*lies_within(at("x"), at("x/y")));
  EXPECT_FALSE(*lies_within(home.root(), at("x")));
}

// Converting valid UTF-8 text to a path and back, with either the lossy or the exact conversion,
// returns the same text, multibyte characters and separators included.
TEST(PathText, ValidTextRoundTrips) {
  for (const std::string text : {"plain", "Caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\x81 folder"}) {
    EXPECT_EQ(path_to_text_lossy(path_from_text(text)), text);
    EXPECT_EQ(path_to_text_exact(path_from_text(text)), text);
  }
}

}  // namespace
}  // namespace parvela
