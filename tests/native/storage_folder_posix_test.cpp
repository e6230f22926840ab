// Storage commands where POSIX systems differ: moves that really cross to tmpfs, links, byte
// names that are not Unicode.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "commands/storage_folder.h"
#include "platform/filesystem.h"
#include "platform/posix/unique_fd.h"
#include "support/posix_temporaries.h"
#include "support/scratch_folder.h"

namespace parvela {
namespace {

namespace fs = std::filesystem;
using testing::exists_here;
using testing::file_content;
using testing::make_file;
using testing::names_in;
using testing::tree_of;

class PosixStorage : public testing::ScratchFolder {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shm.path().empty()) << "no tmpfs folder in /dev/shm";
    struct stat a{}, b{};
    ASSERT_EQ(::stat(shm.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(home.root().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "the moves below must cross file systems";
  }
  testing::TmpfsFolder shm;
};

TEST_F(PosixStorage, MoveToStorageAcrossVolumesCopiesThenDeletes) {
  fs::path source = shm.path() / "photo.jpg";
  make_file(source, std::string(3 << 20, 'x'));
  ::chmod(source.c_str(), 0640);
  const timespec times[2] = {{1500000000, 0}, {1600000000, 123}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  fs::path root = home.root() / "store";
  auto moved = move_to_storage(source.string(), root.string(), "Pictures", app);
  ASSERT_TRUE(moved) << moved.error();
  fs::path stored = root / "Pictures" / "photo.jpg";
  EXPECT_EQ(*moved, stored.string());
  EXPECT_FALSE(exists_here(source));
  EXPECT_EQ(file_content(stored), std::string(3 << 20, 'x'));
  struct stat st{};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123);
  EXPECT_EQ(names_in(root / "Pictures"), (std::vector<std::string>{"photo.jpg"}));
}

// A name may begin or end in white space. The text as it stands names the entry when there is one
// (for a destination or storage folder: a folder); only otherwise are stray blanks cut.
TEST_F(PosixStorage, NamesThatEndInWhiteSpaceAreTakenAsTheyStand) {
  const fs::path desk = home.desktop();
  make_file(desk / "notes", "plain");
  make_file(desk / "notes ", "spaced");
  make_file(desk / "report.txt ", "report");
  fs::create_symlink(desk / "nowhere", desk / "broken ");
  make_file(desk / "broken", "not the dropped one");
  const fs::path store = root() / "G";
  struct Case {
    std::string source;
    std::string stored;  // empty: the failure below
    std::string content;
  } cases[] = {
      {(desk / "notes ").string(), "notes ", "spaced"},
      {(desk / "report.txt ").string(), "report.txt ", "report"},
      {" " + (desk / "notes").string() + "\n", "notes", "plain"},
      // A broken link of that name holds it: the other file is never taken in its place.
      {(desk / "broken ").string(), "", "Dropped path no longer exists: " + (desk / "broken ").string()},
      {(desk / "gone ").string(), "", "Dropped path no longer exists: " + (desk / "gone").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto moved = move_to_storage(c.source, "", "G", app);
    if (c.stored.empty()) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), c.content);
      continue;
    }
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, (store / c.stored).string());
    EXPECT_EQ(file_content(store / c.stored), c.content);
  }
  EXPECT_EQ(file_content(desk / "broken"), "not the dropped one");
  EXPECT_EQ(names_in(store), (std::vector<std::string>{"notes", "notes ", "report.txt "}));

  // Out of storage into `Out ` while no `Out` exists: into that folder, nothing made beside it.
  const fs::path out = home.root() / "Out ";
  fs::create_directory(out);
  auto copied = copy_to_folder((store / "notes ").string(), out.string());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (out / "notes ").string());
  auto moved_out = move_out_of_storage((store / "report.txt ").string(), out.string());
  ASSERT_TRUE(moved_out) << moved_out.error();
  EXPECT_EQ(*moved_out, (out / "report.txt ").string());
  EXPECT_EQ(file_content(out / "notes "), "spaced");
  EXPECT_EQ(file_content(out / "report.txt "), "report");
  EXPECT_FALSE(exists_here(home.root() / "Out"));
  // A destination that does not exist is made without the blanks, as before.
  copied = copy_to_folder(" " + (store / "notes").string(), (home.root() / "New").string() + "  ");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(file_content(home.root() / "New" / "notes"), "plain");
  EXPECT_FALSE(exists_here(home.root() / "New  "));
  EXPECT_EQ(copy_to_folder((out / "gone ").string(), out.string()).error(),
            "Source path does not exist: " + (out / "gone").string());

  // A storage folder `Store ` beside no `Store`: filled and scanned as it stands.
  const fs::path spaced_root = home.root() / "Store ";
  fs::create_directory(spaced_root);
  auto stored = move_to_storage((store / "notes").string(), spaced_root.string(), "G", app);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (spaced_root / "G" / "notes").string());
  auto scanned = scan_storage(spaced_root.string(), app);
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(*scanned, (std::vector<StorageEntry>{{"G", "notes", (spaced_root / "G" / "notes").string(), "file"}}));
  EXPECT_FALSE(exists_here(home.root() / "Store"));
}

TEST_F(PosixStorage, TreeMovesAcrossVolumesBothWays) {
  fs::path tree = home.desktop() / "Project";
  make_file(tree / "src" / "main.c", "int main;");
  make_file(tree / ".git" / "HEAD", "ref");
  fs::create_directories(tree / "build");
  ::chmod((tree / "src").c_str(), 0750);
  auto moved = move_to_storage(tree.string(), shm.path().string(), "Work", app);
  ASSERT_TRUE(moved) << moved.error();
  const std::vector<std::string> expected = {".git", ".git/HEAD", "build", "src", "src/main.c"};
  EXPECT_EQ(tree_of(shm.path() / "Work" / "Project"), expected);
  EXPECT_FALSE(exists_here(tree));
  struct stat st{};
  ASSERT_EQ(::stat((shm.path() / "Work" / "Project" / "src").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // And back out to the Desktop, where a folder of that name has appeared meanwhile.
  make_file(tree / "new.txt");
  auto out = move_out_of_storage(*moved, home.desktop().string());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (home.desktop() / "Project (2)").string());
  EXPECT_EQ(tree_of(home.desktop() / "Project (2)"), expected);
  EXPECT_EQ(tree_of(tree), (std::vector<std::string>{"new.txt"}));
  EXPECT_TRUE(names_in(shm.path() / "Work").empty());
  EXPECT_EQ(names_in(home.desktop()), (std::vector<std::string>{"Project", "Project (2)"}))
      << "no temporary left";
}

TEST_F(PosixStorage, ALinkMovedAcrossVolumesTakesWhatItPointsTo) {
  fs::path target = home.root() / "real.txt";
  make_file(target, "real content");
  fs::path link = shm.path() / "shortcut.txt";
  fs::create_symlink(target, link);
  auto moved = move_to_storage(link.string(), (home.root() / "store").string(), "G", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(fs::symlink_status(*moved).type(), fs::file_type::regular);
  EXPECT_EQ(file_content(*moved), "real content");
  EXPECT_FALSE(exists_here(link)) << "the link itself is deleted";
  EXPECT_EQ(file_content(target), "real content") << "what it points to stays";
}

TEST_F(PosixStorage, ALinkMovedWithinAVolumeStaysALink) {
  fs::path target = home.root() / "real.txt";
  make_file(target, "r");
  fs::path link = home.desktop() / "shortcut";
  fs::create_directories(home.desktop());
  fs::create_symlink(target, link);
  auto moved = move_to_storage(link.string(), "", "G", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(fs::symlink_status(*moved).type(), fs::file_type::symlink);
  EXPECT_EQ(fs::read_symlink(*moved), target);
}

TEST_F(PosixStorage, ScanTakesLinksAsTheyAre) {
  fs::path root = home.root() / "store";
  fs::path outside = home.root() / "outside-category";
  make_file(outside / "x.txt");
  make_file(root / "Real" / "file.txt");
  fs::create_directories(home.root() / "some-folder");
  fs::create_directory_symlink(home.root() / "some-folder", root / "Real" / "folder-link");
  fs::create_symlink(home.root() / "missing", root / "Real" / "broken-link");
  fs::create_directory_symlink(outside, root / "Linked");
  fs::create_symlink(home.root() / "missing", root / "BrokenCategory");
  make_file(home.root() / "plain.txt");
  fs::create_symlink(home.root() / "plain.txt", root / "FileLink");
  auto entries = scan_storage(root.string(), app);
  ASSERT_TRUE(entries) << entries.error();
  std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(*entries, (std::vector<StorageEntry>{
                          {"Linked", "x.txt", (root / "Linked" / "x.txt").string(), "file"},
                          {"Real", "broken-link", (root / "Real" / "broken-link").string(), "file"},
                          {"Real", "file.txt", (root / "Real" / "file.txt").string(), "file"},
                          {"Real", "folder-link", (root / "Real" / "folder-link").string(), "file"},
                      }));
}

TEST_F(PosixStorage, NamesThatAreNotUnicodeGetFixedWords) {
  fs::path root = home.root() / "store";
  const std::string bad_group = "Gruppe\xFF";
  const std::string bad_item = "Datei\xFE.txt";
  make_file(root / bad_group / bad_item);
  auto entries = scan_storage(root.string(), app);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].group, "General");
  EXPECT_EQ((*entries)[0].name, "Item");
  EXPECT_EQ((*entries)[0].path, (root / "Gruppe\xEF\xBF\xBD" / "Datei\xEF\xBF\xBD.txt").string());
  EXPECT_NO_THROW(Json(*entries).dump()) << "the answer is valid JSON text";

  fs::path folder = home.root() / "names";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xFFstem.txt", "item (2).txt"},
      {"good.\xFF", "good (2)"},
      {"\xFF", "item (2)"},
  };
  for (const auto& [taken, expected] : cases) {
    make_file(folder / taken);
    auto found = unique_destination(folder / taken);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, folder / expected);
  }
}

TEST_F(PosixStorage, ABrokenLinkHoldsItsName) {
  fs::path category = home.documents() / "Parvela_Storage" / "G";
  fs::create_directories(category);
  fs::create_symlink(home.root() / "gone", category / "a.txt");
  fs::path source = home.desktop() / "a.txt";
  make_file(source, "new");
  auto moved = move_to_storage(source.string(), "", "G", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (category / "a (2).txt").string());
  EXPECT_EQ(fs::symlink_status(category / "a.txt").type(), fs::file_type::symlink);
}

TEST_F(PosixStorage, CopyToFolderAcrossVolumesLeavesTheSource) {
  fs::path stored = home.root() / "store" / "G" / "Album";
  make_file(stored / "1.jpg", "one");
  make_file(stored / "2.jpg", "two");
  auto copied = copy_to_folder(stored.string(), shm.path().string());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (shm.path() / "Album").string());
  EXPECT_EQ(tree_of(shm.path() / "Album"), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  EXPECT_EQ(tree_of(stored), (std::vector<std::string>{"1.jpg", "2.jpg"}));
}

// A socket where the user's files are, as a running program leaves one.
void make_socket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// What a copy across volumes cannot take refuses the whole move or copy, naming the entry; the
// source stays whole and nothing is left at the destination. A linked folder is never descended
// into.
TEST_F(PosixStorage, WhatCannotBeCopiedIsRefusedByName) {
  struct Case {
    const char* label;
    const char* entry;  // in the tree, or the source itself when empty
    std::function<void(const fs::path&)> make;
    std::string error;  // before the entry's path
  };
  const fs::path outside = home.root() / "big";
  make_file(outside / "content.bin", "never copied");
  const std::vector<Case> cases = {
      {"a socket in the tree", "sock", make_socket, "Not a regular file: "},
      {"a socket as the source", "", make_socket, "Not a regular file: "},
      {"a FIFO in the tree", "pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Not a regular file: "},
      {"a link to a folder", "assets", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); },
       "Is a directory (os error 21): "},
      {"a link that leads nowhere", "broken",
       [&](const fs::path& p) { fs::create_symlink(home.root() / "gone", p); },
       "No such file or directory (os error 2): "},
      {"a link loop", "loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links (os error 40): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path tree = shm.path() / "Site";
    fs::remove_all(tree);
    fs::path source = tree;
    fs::path entry = tree / c.entry;
    if (*c.entry == '\0') {
      source = entry = shm.path() / "app.sock";
      fs::remove(source);
    } else {
      make_file(tree / "index.html", "<p>");
    }
    c.make(entry);
    const auto before = fs::is_directory(source) ? tree_of(source) : std::vector<std::string>{};
    const fs::path root = home.root() / "store";
    auto moved = move_to_storage(source.string(), root.string(), "G", app);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Could not move into Parvela storage: " + c.error + entry.string());
    EXPECT_TRUE(names_in(root / "G").empty()) << "the half-made copy is removed";
    EXPECT_TRUE(exists_here(entry));
    if (fs::is_directory(source)) EXPECT_EQ(tree_of(source), before);

    const fs::path out = home.root() / "out";
    auto copied = copy_to_folder(source.string(), out.string());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Could not copy item out of Parvela storage: " + c.error + entry.string());
    EXPECT_TRUE(names_in(out).empty());
  }
  EXPECT_EQ(file_content(outside / "content.bin"), "never copied");
}

// A storage folder (or a category folder) that is a link leading to no folder says what the
// system finds following it, and where.
TEST_F(PosixStorage, AStorageFolderThatIsABadLinkIsNamed) {
  make_file(home.root() / "a-file");
  const fs::path root = home.root() / "store";
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {home.root() / "gone", "No such file or directory (os error 2): "},
      {root, "Too many levels of symbolic links (os error 40): "},
      {home.root() / "a-file", "Not a directory (os error 20): "},
  };
  const fs::path source = home.desktop() / "note.txt";
  make_file(source, "n");
  for (const auto& [target, text] : cases) {
    SCOPED_TRACE(target.string());
    fs::remove(root);
    fs::create_symlink(target, root);
    auto moved = move_to_storage(source.string(), root.string(), "G", app);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Could not create storage root: " + text + root.string());
    auto scanned = scan_storage(root.string(), app);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(), "Could not create/read storage root: " + text + root.string());
  }
  fs::remove(root);
  fs::create_directories(root);
  fs::create_symlink(home.root() / "gone", root / "G");
  auto moved = move_to_storage(source.string(), root.string(), "G", app);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Could not create group storage folder: No such file or directory (os error 2): " +
                               (root / "G").string());
  EXPECT_EQ(file_content(source), "n");
}

// A separator or "." at the end of a source names the same entry as without it: the entry itself
// is moved, never a linked folder's content through it, and nothing is emptied before a failure.
TEST_F(PosixStorage, ASourceNamesTheSameEntryWithOrWithoutWhatEndsIt) {
  struct Case {
    const char* label;
    bool link;            // the source is a link to the folder "real", else the folder itself
    bool other_volume;    // the source lies on tmpfs, the storage on the disk
    const char* suffix;
    const char* error;    // nullptr: the move succeeds
  };
  const Case cases[] = {
      {"link with a slash", true, false, "/", nullptr},
      {"link with a slash, across volumes", true, true, "/", nullptr},
      {"link with \"/.\"", true, false, "/.", nullptr},
      {"folder with \"/.\"", false, false, "/.", nullptr},
      {"folder with \"/./\"", false, true, "/./", nullptr},
      {"folder with a slash, across volumes", false, true, "//", nullptr},
      {"folder with \"/..\"", false, false, "/..", "Source path has no file/folder name"},
  };
  const std::vector<std::string> content = {"a.txt", "sub", "sub/b.txt"};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path place = (c.other_volume ? shm.path() : home.root()) / ("r" + std::to_string(++round));
    const fs::path real = place / "real";
    make_file(real / "a.txt", "a");
    make_file(real / "sub" / "b.txt", "b");
    fs::path source = real;
    if (c.link) {
      source = place / "link";
      fs::create_directory_symlink(real, source);
    }
    const fs::path root = home.root() / ("store" + std::to_string(round));
    auto moved = move_to_storage(source.string() + c.suffix, root.string(), "G", app);
    if (c.error != nullptr) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), c.error);
      EXPECT_EQ(tree_of(real), content);
      continue;
    }
    ASSERT_TRUE(moved) << moved.error();
    const fs::path stored = root / "G" / source.filename();
    EXPECT_EQ(*moved, stored.string());
    EXPECT_FALSE(exists_here(source));
    if (c.link && !c.other_volume) {
      EXPECT_EQ(fs::symlink_status(stored).type(), fs::file_type::symlink) << "the link itself moved";
    } else {
      EXPECT_EQ(tree_of(stored), content);
    }
    if (c.link) {
      EXPECT_EQ(tree_of(real), content) << "what the link points to stays whole";
    }
  }

  // Out of storage the same: the entry itself, whole.
  const fs::path stored = shm.path() / "store" / "G" / "Album";
  make_file(stored / "1.jpg", "one");
  auto copied = copy_to_folder(stored.string() + "/.", (home.root() / "copies").string());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (home.root() / "copies" / "Album").string());
  auto out = move_out_of_storage(stored.string() + "/", (home.root() / "out").string());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (home.root() / "out" / "Album").string());
  EXPECT_EQ(tree_of(home.root() / "out" / "Album"), (std::vector<std::string>{"1.jpg"}));
  EXPECT_FALSE(exists_here(stored));
}

using testing::LiveTemporary;
using testing::make_dead_temporary;
using Kind = posix::TemporaryKind;

// A copy killed half-way leaves its temporary; a scan never lists one, and removes those whose
// writer is gone. Nothing else is touched, not even what looks like one to the letter.
TEST_F(PosixStorage, ScanHidesTemporariesAndRemovesOnlyAbandonedOnes) {
  const fs::path root = home.root() / "store";
  const fs::path g = root / "G";
  make_file(g / "photo.jpg");
  make_dead_temporary(g / ".parvela-00000000000a.part", "dead copy");
  make_dead_temporary(g / ".parvela-00000000000b.part", "", Kind::folder);
  make_file(g / ".parvela-00000000000b.part" / "locked" / "x", "dead tree");
  ::chmod((g / ".parvela-00000000000b.part" / "locked").c_str(), 0500);
  LiveTemporary live_file(g / ".parvela-00000000000c.part", Kind::file, "live copy");
  LiveTemporary live_tree(g / ".parvela-00000000000d.part", Kind::folder);
  make_file(g / ".parvela-00000000000d.part" / "y", "live tree");
  // Not ours: other names, a link named like a temporary, and the user's file and folder named
  // exactly like one, but never made by the program.
  make_file(g / ".parvela-notahex00000.part");
  make_file(g / ".parvela-00000000000e.part.txt");
  fs::create_symlink(g / "photo.jpg", g / ".parvela-00000000000f.part");
  make_file(g / ".parvela-000000000010.part", "the user's");
  make_file(g / ".parvela-000000000011.part" / "z", "the user's tree");
  // A mark of ours under another name than its own proves nothing either.
  make_dead_temporary(g / ".parvela-000000000012.part", "renamed by the user");
  fs::rename(g / ".parvela-000000000012.part", g / ".parvela-000000000013.part");

  const std::vector<std::string> listed = {".parvela-00000000000e.part.txt", ".parvela-00000000000f.part",
                                           ".parvela-000000000010.part", ".parvela-000000000011.part",
                                           ".parvela-000000000013.part", ".parvela-notahex00000.part",
                                           "photo.jpg"};
  auto names = [&] {
    auto entries = scan_storage(root.string(), app);
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::string> found;
    for (const auto& entry : entries.value_or(std::vector<StorageEntry>{})) found.push_back(entry.name);
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(), listed);
  std::vector<std::string> on_disk = listed;
  on_disk.insert(on_disk.begin(), {".parvela-00000000000c.part", ".parvela-00000000000d.part"});
  EXPECT_EQ(names_in(g), on_disk) << "the abandoned two are removed, the held two and the look-alikes stay";
  EXPECT_EQ(file_content(g / ".parvela-000000000011.part" / "z"), "the user's tree");

  // Once their writers are gone, the next scan removes them too.
  live_file.die();
  live_tree.die();
  EXPECT_EQ(names(), listed);
  EXPECT_EQ(names_in(g), listed);
}

// A move or copy out of storage removes the abandoned temporaries of earlier ones in its
// destination (the Desktop, where a killed move out leaves them), and only those.
TEST_F(PosixStorage, AMoveOrCopyRemovesAbandonedTemporariesInItsDestination) {
  const fs::path desktop = home.desktop();
  make_dead_temporary(desktop / ".parvela-0000000000aa.part", std::string(1 << 20, 'x'));
  LiveTemporary live(desktop / ".parvela-0000000000bb.part", Kind::file, "live");
  make_file(shm.path() / "store" / "G" / "a.txt", "a");
  make_file(shm.path() / "store" / "G" / "b.txt", "b");

  auto out = move_out_of_storage((shm.path() / "store" / "G" / "a.txt").string(), desktop.string());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(names_in(desktop), (std::vector<std::string>{".parvela-0000000000bb.part", "a.txt"}));
  live.die();
  auto copied = copy_to_folder((shm.path() / "store" / "G" / "b.txt").string(), desktop.string());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(names_in(desktop), (std::vector<std::string>{"a.txt", "b.txt"}));
  // What was put in place is the user's: no mark of a temporary stays on it.
  char value[64];
  for (const char* name : {"a.txt", "b.txt"})
    EXPECT_LT(::getxattr((desktop / name).c_str(), posix::temporary_mark, value, sizeof value), 0) << name;
}

// A move killed between reserving a name with an empty placeholder (a folder, or a file where the
// volume has no hard links) and the rename leaves the placeholder and a note naming it; the scan
// removes the placeholder only when it is provably the noted one and still empty.
TEST_F(PosixStorage, ScanRemovesThePlaceholderOfAKilledMoveAndNothingElse) {
  const fs::path root = home.root() / "store";
  const fs::path g = root / "G";
  auto identity = [](const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  };
  struct Case {
    const char* placeholder;
    bool file;
    bool empty;
    mode_t mode;
    std::function<std::string()> note;  // content of the note naming it
    bool removed;
  };
  fs::create_directories(g);
  const Case cases[] = {
      {"Noted", false, true, 0755, [&] { return "Noted\n" + identity(g / "Noted"); }, true},
      {"Unnoted", false, true, 0, [] { return std::string("Unnoted\n"); }, true},
      {"Unnoted but open", false, true, 0755, [] { return std::string("Unnoted but open\n"); }, false},
      {"Filled", false, false, 0755, [&] { return "Filled\n" + identity(g / "Filled"); }, false},
      {"Other", false, true, 0755, [] { return std::string("Other\n1 2\n"); }, false},
      {"noted.txt", true, true, 0644, [&] { return "noted.txt\n" + identity(g / "noted.txt"); }, true},
      {"unnoted.txt", true, true, 0, [] { return std::string("unnoted.txt\n"); }, true},
      {"written.txt", true, false, 0644, [&] { return "written.txt\n" + identity(g / "written.txt"); }, false},
      {"open.txt", true, true, 0644, [] { return std::string("open.txt\n"); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.file)
      make_file(g / c.placeholder, c.empty ? "" : "the user's words");
    else
      fs::create_directories(g / c.placeholder);
    if (!c.file && !c.empty) make_file(g / c.placeholder / "inside");
    char note[32];
    std::snprintf(note, sizeof note, ".parvela-%012x.note", ++n);
    make_dead_temporary(g / note, c.note());
    ::chmod((g / c.placeholder).c_str(), c.mode);
  }
  // A note may name nothing outside its folder.
  fs::create_directories(home.root() / "outside");
  ::chmod((home.root() / "outside").c_str(), 0);
  make_dead_temporary(g / ".parvela-0000000000ff.note", "../../outside\n");

  auto entries = scan_storage(root.string(), app);
  ASSERT_TRUE(entries) << entries.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placeholder);
    bool listed = std::any_of(entries->begin(), entries->end(),
                              [&](const StorageEntry& e) { return e.name == c.placeholder; });
    EXPECT_EQ(listed, !c.removed);
    EXPECT_EQ(exists_here(g / c.placeholder), !c.removed);
  }
  EXPECT_TRUE(exists_here(home.root() / "outside"));
  EXPECT_EQ(file_content(g / "written.txt"), "the user's words");
  EXPECT_EQ(entries->size(), 5u) << "no note is listed";
  EXPECT_EQ(names_in(g).size(), 5u) << "every note is removed with its writer gone";
  ::chmod((home.root() / "outside").c_str(), 0755);
}

// Extended attributes (a download's origin among them) survive a move across volumes and a
// copy, on files and on folders.
TEST_F(PosixStorage, ExtendedAttributesAreKeptAcrossVolumes) {
  const fs::path tree = home.desktop() / "Downloads";
  make_file(tree / "setup.bin", "bin");
  make_file(tree / "inner" / "doc.pdf", "pdf");
  const fs::path single = home.desktop() / "page.html";
  make_file(single, "html");
  const std::string url = "https://example.org/files/setup.bin";
  const std::vector<fs::path> marked = {tree, tree / "setup.bin", tree / "inner", tree / "inner" / "doc.pdf", single};
  for (const auto& path : marked) {
    if (::setxattr(path.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) != 0)
      GTEST_SKIP() << "the disk holds no user attributes here";
  }
  auto origin = [](const fs::path& path) {
    char value[256];
    ssize_t n = ::getxattr(path.c_str(), "user.xdg.origin.url", value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
  };
  auto copied = copy_to_folder(tree.string(), (home.root() / "copies").string());
  ASSERT_TRUE(copied) << copied.error();
  for (const char* relative : {"", "setup.bin", "inner", "inner/doc.pdf"})
    EXPECT_EQ(origin(fs::path(*copied) / relative), url) << "copy: " << relative;

  const fs::path root = shm.path() / "store";
  auto moved = move_to_storage(tree.string(), root.string(), "G", app);
  ASSERT_TRUE(moved) << moved.error();
  for (const char* relative : {"", "setup.bin", "inner", "inner/doc.pdf"})
    EXPECT_EQ(origin(fs::path(*moved) / relative), url) << "moved: " << relative;
  auto file = move_to_storage(single.string(), root.string(), "G", app);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(origin(*file), url);
}

// Two running copies of the program put items into one folder at once; each sweeps that folder
// before every copy, and never takes the other's live temporary for abandoned.
TEST_F(PosixStorage, TwoRunningCopiesNeverSweepEachOthersTemporaries) {
  const fs::path source = shm.path() / "item.bin";
  make_file(source, std::string(256 << 10, 'x'));
  const fs::path destination = home.root() / "shared";
  fs::create_directories(destination);
  constexpr int copies = 150;
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int i = 0; i < copies; ++i) {
        if (!copy_to_folder(source.string(), destination.string())) ++failed;
        remove_dead_temporaries(destination);
      }
      ::_exit(failed > 100 ? 100 : failed);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "copies that failed in one of the two";
  }
  auto names = names_in(destination);
  EXPECT_EQ(names.size(), 2u * copies);
  EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                           [](const std::string& n) { return n.starts_with(".parvela-"); }));
  for (const auto& name : names) ASSERT_EQ(fs::file_size(destination / name), std::size_t{256} << 10) << name;
}

// Whether the folder holds one of the program's temporaries by now (with `inside` in it).
bool holds_temporary(const fs::path& folder, const std::string& inside = "") {
  std::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    if (it->path().filename().string().starts_with(".parvela-") &&
        (inside.empty() || fs::exists(it->path() / inside, ignored)))
      return true;
  return false;
}

// Runs `act` once a copy's temporary shows up in `folder` (and in it the copy of `inside`), from a
// thread of its own, as another program would while the copy runs.
class WhileCopied {
 public:
  WhileCopied(fs::path folder, std::function<void()> act, std::string inside = "")
      : thread_([folder = std::move(folder), act = std::move(act), inside = std::move(inside), this] {
          for (int i = 0; i < 2'000'000 && !holds_temporary(folder, inside); ++i) {
          }
          hit_ = holds_temporary(folder, inside);
          if (hit_) act();
        }) {}
  ~WhileCopied() { join(); }
  // Whether `act` ran while a temporary stood there.
  bool join() {
    if (thread_.joinable()) thread_.join();
    return hit_;
  }

 private:
  bool hit_ = false;
  std::thread thread_;
};

// Large enough that a write or a rename lands while it is being copied.
const std::string old_start = "OLDOLDOL";
std::string large_content() { return old_start + std::string(std::size_t{16} << 20, '\0'); }

// A write into a file while it is moved is never lost, whatever names the file has: the move
// either takes the new content or fails with the source kept, and then leaves no stale copy.
TEST_F(PosixStorage, ARewriteDuringTheCopyIsNeverLost) {
  struct Case {
    const char* label;
    const char* moved;        // relative to the Desktop
    const char* written;      // the name written through
    const char* other_name;   // a second name of it, or nullptr
  };
  const std::vector<Case> cases = {
      {"a lone file", "db.bin", "db.bin", nullptr},
      {"a file with two names in the moved folder", "tree", "tree/db.bin", "tree/db-backup.bin"},
      {"a file with a second name elsewhere", "tree", "tree/db.bin", "db-elsewhere.bin"},
      {"a lone file with a second name elsewhere", "db.bin", "db.bin", "db-elsewhere.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int refused = 0;
    // A loaded machine may finish a copy before the writer looks: such rounds prove nothing and are
    // run again, up to a limit.
    for (int round = 0; round < 20 && (round < 2 || refused == 0); ++round) {
      fs::remove_all(home.desktop());
      fs::remove_all(shm.path() / "Data");
      const fs::path written = home.desktop() / c.written;
      make_file(written, large_content());
      if (c.other_name) fs::create_hard_link(written, home.desktop() / c.other_name);
      if (std::string(c.moved) == "tree") make_file(home.desktop() / "tree/note.txt", "n");
      UniqueFd fd(::open(written.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      bool named_after_write = false;
      const bool tree = std::string(c.moved) == "tree";
      WhileCopied writer(
          shm.path() / "Data",
          [&] {
            ASSERT_EQ(::pwrite(fd.get(), "NEWNEWNE", 8, 0), 8);
            struct stat st{};
            named_after_write = ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0;
          },
          tree ? "db.bin" : "");
      const fs::path source = home.desktop() / c.moved;
      auto moved = move_to_storage(source.string(), shm.path().string(), "Data", app);
      if (!writer.join()) {  // the copy was placed before the writer looked
        ASSERT_TRUE(moved) << moved.error();
        continue;
      }
      if (!named_after_write) continue;  // written after the source went, as with any move
      const fs::path stored = shm.path() / "Data" / c.moved;
      const fs::path stored_file = shm.path() / "Data" / c.written;
      if (moved) {
        EXPECT_EQ(file_content(stored_file).substr(0, 8), "NEWNEWNE") << "the stored copy lost the write";
        continue;
      }
      ++refused;
      EXPECT_TRUE(moved.error().starts_with(
          "Could not move into Parvela storage: Source changed while it was copied: " + source.string()))
          << moved.error();
      EXPECT_EQ(file_content(written).substr(0, 8), "NEWNEWNE");
      EXPECT_TRUE(names_in(shm.path() / "Data").empty()) << "a stale copy or a temporary was left";
    }
    EXPECT_GT(refused, 0) << "no write landed while the copy ran";
  }
}

// A destination folder swapped for another while the copy runs: the move fails naming where it
// could not put the copy, the source stays, and the copy's temporary goes with it, wherever its
// folder went.
TEST_F(PosixStorage, ADestinationSwappedDuringTheCopyLeavesNoTemporary) {
  for (const char* item : {"big.bin", "tree"}) {
    SCOPED_TRACE(item);
    // A round whose swap came too late (the copy already placed, or not yet begun when the
    // swapper looked) proves nothing: it is run again, up to a limit.
    bool swapped_in_time = false;
    for (int round = 0; round < 20 && !swapped_in_time; ++round) {
      fs::remove_all(home.desktop());
      fs::remove_all(shm.path());
      fs::create_directories(shm.path());
      const fs::path source = home.desktop() / item;
      const fs::path big = std::string(item) == "tree" ? source / "big.bin" : source;
      make_file(big, large_content());
      const fs::path category = shm.path() / "Data";
      WhileCopied swapper(category, [&] {
        fs::rename(category, shm.path() / "Data.old");
        fs::create_directory(category);
      });
      auto moved = move_to_storage(source.string(), shm.path().string(), "Data", app);
      const bool hit = swapper.join();
      if (moved) {
        // Placed before the swap: the stored copy is whole in the old folder.
        const fs::path stored = shm.path() / (hit ? "Data.old" : "Data") / item;
        const fs::path stored_big = std::string(item) == "tree" ? stored / "big.bin" : stored;
        ASSERT_EQ(file_content(stored_big), large_content());
        continue;
      }
      ASSERT_TRUE(hit) << moved.error();
      swapped_in_time = true;
      EXPECT_EQ(moved.error(), "Could not move into Parvela storage: No such file or directory (os error 2): " +
                                   (category / item).string());
      EXPECT_EQ(file_content(big), large_content());
      EXPECT_TRUE(names_in(category).empty());
      EXPECT_TRUE(names_in(shm.path() / "Data.old").empty()) << "the temporary stayed where it was made";
    }
    EXPECT_TRUE(swapped_in_time) << "no swap landed while the copy ran";
  }
}

// Holes stay holes across volumes, both ways, in a lone file and in a tree; the content is the
// same byte for byte.
TEST_F(PosixStorage, SparseFilesKeepTheirHoles) {
  constexpr off_t size = off_t{16} << 20;
  auto make_sparse = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd.get(), "middle", 6, size / 2), 6);
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
  };
  auto expect_sparse = [&](const fs::path& path) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_size, size) << path;
    EXPECT_LT(st.st_blocks * 512, off_t{1} << 20) << path << " was filled in";
    std::string content = file_content(path);
    std::string expected(static_cast<std::size_t>(size), '\0');
    expected.replace(0, 4, "head");
    expected.replace(static_cast<std::size_t>(size / 2), 6, "middle");
    EXPECT_TRUE(content == expected) << path << " differs";
  };
  make_sparse(home.desktop() / "disk.img");
  make_sparse(home.desktop() / "vm/disk.img");
  for (const char* item : {"disk.img", "vm"}) {
    SCOPED_TRACE(item);
    auto moved = move_to_storage((home.desktop() / item).string(), shm.path().string(), "Images", app);
    ASSERT_TRUE(moved) << moved.error();
    const fs::path stored_file = std::string(item) == "vm" ? fs::path(*moved) / "disk.img" : fs::path(*moved);
    expect_sparse(stored_file);
    auto back = move_out_of_storage(*moved, home.desktop().string());
    ASSERT_TRUE(back) << back.error();
    expect_sparse(std::string(item) == "vm" ? fs::path(*back) / "disk.img" : fs::path(*back));
  }
}

// A chain of `depth` folders "d" below `top` with a file at the bottom, made and read by
// descriptor: its paths are longer than the system takes.
void make_deep(const fs::path& top, int depth, const std::string& bottom) {
  fs::create_directories(top);
  UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < depth && dir; ++level) {
    ASSERT_EQ(::mkdirat(dir.get(), "d", 0755), 0);
    dir = UniqueFd(::openat(dir.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(dir);
  UniqueFd file(::openat(dir.get(), "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file.get(), bottom.data(), bottom.size()), static_cast<ssize_t>(bottom.size()));
}

std::string deep_content(const fs::path& top, int depth) {
  UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < depth && dir; ++level)
    dir = UniqueFd(::openat(dir.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return "(no folder at depth)";
  UniqueFd file(::openat(dir.get(), "bottom.txt", O_RDONLY | O_CLOEXEC));
  std::string content(64, '\0');
  ssize_t n = file ? ::read(file.get(), content.data(), content.size()) : -1;
  return n < 0 ? "(no file)" : content.substr(0, static_cast<std::size_t>(n));
}

// At a low limit of open files a tree deeper than any path the system takes still moves across
// volumes and back, and copies: the walk holds a few descriptors, not one or more per level.
TEST_F(PosixStorage, DeepTreesMoveAtALowLimitOfOpenFiles) {
  constexpr int depth = 2500;
  const fs::path top = home.desktop() / "deep";
  make_deep(top, depth, "bottom");
  make_file(top / "top.txt", "top");
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto moved = move_to_storage(top.string(), shm.path().string(), "Deep", app);
  Result<std::string> copied = fail("not tried");
  Result<std::string> back = fail("not tried");
  if (moved) {
    copied = copy_to_folder(*moved, home.root().string());
    back = move_out_of_storage(*moved, home.desktop().string());
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(moved) << moved.error();
  EXPECT_TRUE(copied) << copied.error();
  EXPECT_TRUE(back) << back.error();
  for (const auto* tree : {&back, &copied}) {
    if (!*tree) continue;
    EXPECT_EQ(deep_content(**tree, depth), "bottom") << **tree;
    EXPECT_EQ(file_content(fs::path(**tree) / "top.txt"), "top") << **tree;
  }
  if (back) EXPECT_TRUE(names_in(shm.path() / "Deep").empty());
  // What the system cannot remove by path goes by descriptor.
  for (const fs::path& tree : {top, home.root() / "deep", shm.path() / "Deep" / "deep"})
    if (exists_here(tree)) EXPECT_TRUE(delete_folder_tree(tree)) << tree;
}

}  // namespace
}  // namespace parvela
