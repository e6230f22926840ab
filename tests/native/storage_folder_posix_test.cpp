// Storage commands where POSIX systems differ: moves that really cross to tmpfs, links, byte
// names that are not Unicode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/storage_folder.h"
#include "platform/filesystem.h"
#include "support/command_env.h"
#include "support/temp_home.h"

namespace parvela {
namespace {

namespace fs = std::filesystem;
using testing::exists_here;
using testing::file_content;
using testing::make_file;
using testing::names_in;
using testing::tree_of;

class PosixStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shm.path().empty()) << "no tmpfs folder in /dev/shm";
    struct stat a{}, b{};
    ASSERT_EQ(::stat(shm.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(home.root().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "the moves below must cross file systems";
  }
  testing::TempHome home;
  testing::TmpfsFolder shm;
  testing::FakeApp app;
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

TEST_F(PosixStorage, CopyOfAFolderHoldingALinkedFolderFailsCleanly) {
  fs::path stored = home.root() / "store" / "G" / "Site";
  make_file(stored / "index.html");
  make_file(home.root() / "big" / "content.bin", "never copied");
  fs::create_directory_symlink(home.root() / "big", stored / "assets");
  fs::path out = home.root() / "out";
  auto copied = copy_to_folder(stored.string(), out.string());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Could not copy item out of Parvela storage: Is a directory (os error 21)");
  EXPECT_TRUE(names_in(out).empty()) << "the half-made copy is removed";
}

}  // namespace
}  // namespace parvela
