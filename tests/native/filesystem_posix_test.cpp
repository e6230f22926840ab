// File-system primitives: what only POSIX systems have (links, byte names, FIFOs, modes, tmpfs).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/filesystem.h"
#include "platform/posix/unique_fd.h"
#include "support/scratch_folder.h"

namespace parvela {
namespace {

namespace fs = std::filesystem;
using testing::exists_here;
using testing::file_content;
using testing::make_file;
using testing::names_in;
using testing::tree_of;

using PosixFileSystem = testing::ScratchFolder;

// A failure carries the system's message followed by the errno value in "(os error N)".
TEST_F(PosixFileSystem, FailuresCarryTheSystemText) {
  EXPECT_EQ(path_metadata(at("missing")).error(), "No such file or directory (os error 2)");
  make_file(at("file"));
  // Building a tree below a regular file fails with ENOTDIR, and building it at the file itself
  // fails with EEXIST, so an existing non-folder is not taken as done.
  EXPECT_EQ(make_folder_tree(at("file/sub")).error(), "Not a directory (os error 20)");
  EXPECT_EQ(make_folder_tree(at("file")).error(), "File exists (os error 17)");
  EXPECT_EQ(read_regular_text_file(at("missing")).error(), "No such file or directory (os error 2)");
  fs::create_directories(at("folder"));
  EXPECT_EQ(read_regular_text_file(at("folder")).error(), "Is a directory (os error 21)");
}

TEST_F(PosixFileSystem, LinksAreListedAsThemselves) {
  make_file(at("list/target.txt"));
  fs::create_directories(at("elsewhere"));
  fs::create_symlink(at("list/target.txt"), at("list/to-file"));
  fs::create_directory_symlink(at("elsewhere"), at("list/to-folder"));
  fs::create_symlink(at("nowhere"), at("list/broken"));
  // A listing reports each link as a link, whether it points to a file, to a folder or nowhere.
  auto listing = list_folder(at("list"));
  ASSERT_TRUE(listing) << listing.error();
  std::map<std::string, EntryType> types;
  while (auto entry = listing->next().value()) types[entry->name.string()] = entry->type;
  EXPECT_EQ(types, (std::map<std::string, EntryType>{{"broken", EntryType::link},
                                                     {"target.txt", EntryType::file},
                                                     {"to-file", EntryType::link},
                                                     {"to-folder", EntryType::link}}));
  // The metadata calls follow links: the folder link counts as a folder, and the broken link has
  // no metadata. path_own_type reads the link itself.
  EXPECT_TRUE(is_existing_folder(at("list/to-folder"))) << "metadata follows links";
  EXPECT_FALSE(path_metadata(at("list/broken")));
  EXPECT_EQ(path_own_type(at("list/broken")).value(), EntryType::link);
}

TEST_F(PosixFileSystem, DeleteFolderTreeNeverFollowsALink) {
  make_file(at("outside/precious.txt"), "keep");
  make_file(at("tree/sub/a.txt"));
  fs::create_directory_symlink(at("outside"), at("tree/sub/link-to-outside"));
  fs::create_symlink(at("outside/precious.txt"), at("tree/link-to-file"));
  // Links inside the tree are removed as links, so the file outside keeps its content.
  ASSERT_TRUE(delete_folder_tree(at("tree")));
  EXPECT_FALSE(exists_here(at("tree")));
  EXPECT_EQ(file_content(at("outside/precious.txt")), "keep");

  // A link given as the tree itself is refused, and neither it nor its target is touched.
  fs::create_directory_symlink(at("outside"), at("link"));
  // A tree path that is itself a link to a folder is refused with ENOTDIR instead of being
  // followed.
  auto refused = delete_folder_tree(at("link"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(exists_here(at("link")));
  EXPECT_EQ(file_content(at("outside/precious.txt")), "keep");
}

TEST_F(PosixFileSystem, CopiesKeepModesAndTimes) {
  make_file(at("tree/run.sh"), "#!/bin/sh\n");
  make_file(at("tree/ro/data"), "d");
  ::chmod(at("tree/run.sh").c_str(), 0751);
  ::chmod(at("tree/ro/data").c_str(), 0444);
  // The first timespec is the access time and the second the modification time. Its 5000
  // nanoseconds check that the copy keeps sub-second precision.
  const timespec old_times[2] = {{1000000000, 0}, {1200000000, 5000}};
  ::utimensat(AT_FDCWD, at("tree/run.sh").c_str(), old_times, 0);
  ::utimensat(AT_FDCWD, at("tree/ro").c_str(), old_times, 0);
  ::chmod(at("tree/ro").c_str(), 0555);

  // The ro folder's modification time must match after its data file is written into the copy.
  // Adding an entry changes a folder's mtime, so the folder's times have to be set after its
  // contents.
  fs::create_directories(at("out"));
  auto copied = copy_to_temporary(at("tree"), at("out"));
  ASSERT_TRUE(copied) << copied.error();
  struct stat original{}, copy{};
  const std::vector<std::string> paths = {"run.sh", "ro", "ro/data"};
  for (const auto& relative : paths) {
    ASSERT_EQ(::stat((at("tree") / relative).c_str(), &original), 0);
    // copied->path is where the copy was made inside out.
    ASSERT_EQ(::stat((copied->path / relative).c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode, original.st_mode) << relative;
    EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec) << relative;
    EXPECT_EQ(copy.st_mtim.tv_nsec, original.st_mtim.tv_nsec) << relative;
  }
}

TEST_F(PosixFileSystem, TreeCopyFollowsLinksToFilesAndNeverDescendsIntoLinkedFolders) {
  make_file(at("elsewhere/inside.txt"), "inside");
  make_file(at("tree/target.txt"), "t");
  // The relative link target is resolved from the link's own folder, tree.
  fs::create_symlink("target.txt", at("tree/to-file"));
  fs::create_directories(at("out"));
  auto copy = copy_to_temporary(at("tree"), at("out"));
  ASSERT_TRUE(copy) << copy.error();
  // A link to a file becomes a regular file in the copy, holding the target's content.
  EXPECT_EQ(fs::symlink_status(copy->path / "to-file").type(), fs::file_type::regular);
  EXPECT_EQ(file_content(copy->path / "to-file"), "t");

  // A linked folder goes to the file copy, which cannot copy a folder: the copy fails there,
  // naming it, and nothing of the linked folder is read.
  fs::create_directory_symlink(at("elsewhere"), at("tree/to-folder"));
  fs::create_directories(at("out2"));
  // The copy fails at the linked folder with EISDIR followed by the link's path.
  auto copied = copy_to_temporary(at("tree"), at("out2"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Is a directory (os error 21): " + at("tree/to-folder").string());
  // The partial copy is removed, so out2 is left empty.
  EXPECT_TRUE(names_in(at("out2")).empty());
}

// The deletion after a move's copy removes what the copy took and nothing else: an entry added
// or swapped in since (another program, another user) stays, and so does every folder above it.
TEST_F(PosixFileSystem, TheSourceOfAMoveIsDeletedOnlyAsFarAsItWasCopied) {
  struct Case {
    const char* label;
    // Each change is made to the tree between the copy and the deletion of its source.
    std::function<void(const fs::path& tree)> change;  // made after the copy
    const char* stays;                                  // relative to the tree, whole afterwards
  };
  const fs::path elsewhere = at("elsewhere");
  const std::vector<Case> cases = {
      {"a file added", [](const fs::path& t) { make_file(t / "sub/new.txt", "new"); }, "sub/new.txt"},
      {"a folder swapped for another of the same name",
       [&](const fs::path& t) {
         fs::rename(t / "sub", elsewhere / "sub");
         make_file(t / "sub/other.txt", "other");
       },
       "sub/other.txt"},
      {"a file swapped for another of the same name",
       [](const fs::path& t) {
         fs::remove(t / "a.txt");
         make_file(t / "a.txt", "other");
       },
       "a.txt"},
      {"a file with a second name written in place, its size unchanged",
       [](const fs::path& t) {
         // This write changes one byte but keeps the file's size, and the file has a second name
         // outside the tree, so size alone cannot show the change.
         UniqueFd fd(::open((t / "a.txt").c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_EQ(::pwrite(fd.get(), "A", 1, 0), 1);
       },
       "a.txt"},
      {"a file swapped for a link",
       [&](const fs::path& t) {
         fs::remove(t / "a.txt");
         fs::create_symlink(elsewhere / "keep.txt", t / "a.txt");
       },
       "a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // at("") is the scratch root, which is cleared so every case starts from the same tree.
    fs::remove_all(at(""));
    const fs::path tree = at("tree");
    make_file(tree / "a.txt", "a");
    make_file(tree / "sub/b.txt", "b");
    make_file(elsewhere / "keep.txt", "keep");
    // The hard link gives a.txt a second name outside the tree.
    fs::create_hard_link(tree / "a.txt", elsewhere / "a-again.txt");
    fs::create_directories(at("out"));
    // source_deleted_after marks the copy as the first half of a move, and copy->copied holds what
    // the later deletion may remove.
    auto copy = copy_to_temporary(tree, at("out"), CopyRules{.source_deleted_after = true});
    ASSERT_TRUE(copy) << copy.error();
    c.change(tree);
    // The content is read before the deletion so that it can be shown whole afterwards.
    const std::string stays = file_content(tree / c.stays);
    auto deleted = delete_copied_source(tree, copy->copied);
    // Every case fails with a text that starts with the tree's path. The changed entry keeps its
    // content and keep.txt is never touched.
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().starts_with("Source changed while it was copied: " + tree.string()))
        << deleted.error();
    EXPECT_EQ(file_content(tree / c.stays), stays);
    EXPECT_EQ(file_content(elsewhere / "keep.txt"), "keep");
  }

  // Unchanged, the whole source goes, a file with two names in it too.
  fs::remove_all(at(""));
  make_file(at("tree/sub/b.txt"), "b");
  fs::create_hard_link(at("tree/sub/b.txt"), at("tree/b-again.txt"));
  fs::create_directories(at("out"));
  auto copy = copy_to_temporary(at("tree"), at("out"), CopyRules{.source_deleted_after = true});
  ASSERT_TRUE(copy) << copy.error();
  ASSERT_TRUE(delete_copied_source(at("tree"), copy->copied));
  EXPECT_FALSE(exists_here(at("tree")));
}

// Opening a FIFO for reading would block until a writer appeared, so the copy must refuse it by
// type, naming its path, without opening it.
TEST_F(PosixFileSystem, AFifoIsRefusedWithoutWaiting) {
  fs::create_directories(at("tree"));
  ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);
  make_file(at("tree/a.txt"));
  fs::create_directories(at("out"));
  auto copied = copy_to_temporary(at("tree"), at("out"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Not a regular file: " + at("tree/pipe").string());
  EXPECT_TRUE(names_in(at("out")).empty()) << "the half-made copy is removed";
}

// locked is mode 0500, and copies keep modes, so its copy may be unwritable. Removing the failed
// temporary still has to leave out empty.
TEST_F(PosixFileSystem, FailedTreeCopyRemovesItsTemporaryWhateverItsModes) {
  make_file(at("tree/locked/a.txt"), "a");
  ::chmod(at("tree/locked").c_str(), 0500);
  make_file(at("tree/z/ok.txt"));
  // The FIFO makes the copy fail after other entries may already have been copied.
  ASSERT_EQ(::mkfifo(at("tree/z/pipe").c_str(), 0600), 0);
  fs::create_directories(at("out"));
  EXPECT_FALSE(copy_to_temporary(at("tree"), at("out")));
  EXPECT_TRUE(names_in(at("out")).empty());
}

TEST_F(PosixFileSystem, NamesThatAreNotUnicode) {
  // \xE9 on its own is not valid UTF-8, so this name has no exact text.
  const fs::path name = fs::path(std::string("caf\xE9.txt"));
  EXPECT_EQ(path_to_text_lossy(at("") / name), (at("") / "caf\xEF\xBF\xBD.txt").string());
  EXPECT_EQ(path_to_text_exact(name), std::nullopt);
  // One replacement per broken sequence.
  EXPECT_EQ(path_to_text_lossy(fs::path(std::string("a\xF0\x9F\x93z\xFF\xFE"))),
            "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  make_file(at("") / name, "bytes");
  auto listing = list_folder(at(""));
  ASSERT_TRUE(listing);
  // The listing gives back the name's exact bytes, not its lossy text.
  auto entry = listing->next().value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, name);
}

TEST_F(PosixFileSystem, LiesWithinSeesThroughLinks) {
  fs::create_directories(at("real/inner"));
  fs::create_directory_symlink(at("real/inner"), at("shortcut"));
  // shortcut resolves to real/inner, which lies within real. real does not lie within real/inner.
  EXPECT_TRUE(*lies_within(at("shortcut"), at("real")));
  EXPECT_FALSE(*lies_within(at("real"), at("shortcut")));
}

TEST_F(PosixFileSystem, RenameFailsAcrossVolumes) {
  // The tmpfs folder is on another file system, so a rename into it fails with EXDEV.
  testing::TmpfsFolder other;
  ASSERT_FALSE(other.path().empty());
  make_file(at("a.txt"), "a");
  auto renamed = rename_path(at("a.txt"), other.path() / "a.txt");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "Invalid cross-device link (os error 18)");
  // The failed rename leaves the source in place.
  EXPECT_EQ(file_content(at("a.txt")), "a");

  // The temporary copy works across them.
  auto copy = copy_to_temporary(at("a.txt"), other.path());
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(file_content(copy->path), "a");
}

}  // namespace
}  // namespace parvela
