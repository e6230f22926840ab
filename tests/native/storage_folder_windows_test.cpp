// The storage and configuration commands on Windows: known folders from the shell, drive roots,
// junctions, the backslash join, long paths and moves between volumes. Junctions and the second
// volume are made for real; where the system refuses them, the test says so and skips.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "commands/config_store.h"
#include "commands/storage_folder.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "support/command_env.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& path) { return path_to_text_lossy(path); }

// An absolute path in the form that keeps trailing spaces and dots.
std::wstring win_path(const fs::path& path) { return L"\\\\?\\" + path.wstring(); }

// Makes `link` (which must not exist) a junction to the folder `target`; false when the system
// cannot (wine, for one, has no reparse points).
bool make_junction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(link.c_str());
    return false;
  }
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring print = fs::absolute(target).wstring();
  std::vector<BYTE> buffer(8 + 8 + (substitute.size() + print.size() + 2) * 2);
  auto put16 = [&](std::size_t at, WORD v) { std::memcpy(buffer.data() + at, &v, 2); };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, static_cast<WORD>(buffer.size() - 8));
  put16(8, 0);
  put16(10, static_cast<WORD>(substitute.size() * 2));
  put16(12, static_cast<WORD>((substitute.size() + 1) * 2));
  put16(14, static_cast<WORD>(print.size() * 2));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                            nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok != FALSE;
}

#define MAKE_JUNCTION_OR_SKIP(link, target)                                                 \
  if (!make_junction(link, target))                                                         \
  GTEST_SKIP() << "*** THIS SYSTEM CANNOT MAKE JUNCTIONS: the junction rules are not tested here ***"

class StorageWindows : public ::testing::Test {
 protected:
  fs::path root() const { return scratch.documents() / "Parvela_Storage"; }

  ScratchHome scratch;
  FakeApp app;
};

TEST_F(StorageWindows, DefaultRootIsInDocumentsElseInTheProfileFolder) {
  auto dir = get_default_storage_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, text(root()));
  EXPECT_TRUE(fs::is_directory(root()));

  // A Documents folder that is gone cannot be located: the profile folder takes its place.
  fs::remove_all(scratch.documents());
  auto profile = profile_folder();
  ASSERT_TRUE(profile) << profile.error();
  dir = get_default_storage_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, text(*profile / "Parvela_Storage"));
  EXPECT_TRUE(fs::is_directory(*profile / "Parvela_Storage"));
  EXPECT_FALSE(fs::exists(scratch.documents()));
}

TEST_F(StorageWindows, DesktopElseTheProfileFoldersDesktop) {
  auto desktop = get_desktop_dir(app);
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(*desktop, text(scratch.desktop()));

  scratch.set_env("PARVELA_TEST_DESKTOP", std::nullopt);
  auto profile = profile_folder();
  ASSERT_TRUE(profile) << profile.error();
  desktop = get_desktop_dir(app);
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(*desktop, text(*profile / "Desktop"));
  EXPECT_TRUE(fs::is_directory(*profile / "Desktop"));
}

TEST_F(StorageWindows, NoRoamingApplicationDataIsAnUnknownPath) {
  scratch.set_env("PARVELA_TEST_APPDATA", std::nullopt);
  auto loaded = load_config(app);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not locate app config directory: unknown path");
  auto saved = save_config(app, "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not locate app config directory: unknown path");
}

TEST_F(StorageWindows, ConfigFolderIsUnderRoamingApplicationData) {
  ASSERT_TRUE(save_config(app, "{\"a\":1}"));
  EXPECT_EQ(file_content(scratch.config_home() / "com.brissom.parvela" / "parvela.json"), "{\"a\":1}");
  EXPECT_EQ(names_in(scratch.config_home() / "com.brissom.parvela"), std::vector<std::string>{"parvela.json"});
}

// The user's files beside the document are theirs whatever their names, even exactly a save's
// temporary's: a save leaves them whole, and removes only a temporary of the program's own whose
// writer is gone (here one of a killed copy).
TEST_F(StorageWindows, ASaveRemovesOnlyTheProgramsOwnDeadTemporaries) {
  const fs::path folder = scratch.config_folder();
  const std::vector<std::string> users = {".parvela.json.0123456789ab.tmp", ".parvela.json.2024-01-01.tmp",
                                          ".parvela.json.backup.tmp", ".parvela.json.x.tmp"};
  for (const auto& name : users) make_file(folder / name, "kept: " + name);
  make_file(scratch.root() / "a.txt", "a");
  {
    auto killed = copy_to_temporary(scratch.root() / "a.txt", folder);
    ASSERT_TRUE(killed) << killed.error();
    killed->hold = TemporaryHold();
  }
  ASSERT_TRUE(save_config(app, "new"));
  std::vector<std::string> expected = users;
  expected.push_back("parvela.json");
  EXPECT_EQ(names_in(folder), expected);
  for (const auto& name : users) EXPECT_EQ(file_content(folder / name), "kept: " + name);
}

TEST_F(StorageWindows, ADriveRootHasNoName) {
  for (std::string source : {"C:\\", " C:\\ ", "C:/"}) {
    SCOPED_TRACE(source);
    auto moved = move_to_storage(source, "", "Drives", app);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Source path has no file/folder name");
    EXPECT_TRUE(fs::is_directory(root() / "Drives"));  // made before the name was looked at
    auto copied = copy_to_folder(source, text(scratch.root() / "out"));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Source path has no file/folder name");
    auto out = move_out_of_storage(source, text(scratch.root() / "out"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Source path has no file/folder name");
  }
}

TEST(LastNameWindows, RootsAndSharesHaveNone) {
  struct Case {
    std::wstring source, name;
  } cases[] = {
      {L"C:\\", L""},
      {L"C:", L""},
      {L"C:/", L""},
      {L"\\\\server\\share", L""},
      {L"\\\\server\\share\\", L""},
      {L"\\\\server\\share\\report.pdf", L"report.pdf"},
      {L"C:\\Docs\\Sub\\", L"Sub"},
      {L"C:/Docs/a.txt", L"a.txt"},
      {L"C:\\Docs\\.", L"Docs"},
      {L"//server/share/", L""},
      {L"\\\\?\\C:\\", L""},
      {L"\\\\?\\UNC\\server\\share", L""},
      {L"\\\\?\\UNC\\server\\share\\x", L"x"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_name(c.source).native(), c.name) << path_to_text_lossy(c.source);
}

TEST_F(StorageWindows, PathsAreJoinedWithABackslashOntoTheRootAsWritten) {
  make_file(scratch.desktop() / "a.txt", "a");
  // The root as the user wrote it: forward slashes and a trailing separator stay.
  std::string written = scratch.root().generic_string() + "/store/";
  auto moved = move_to_storage(text(scratch.desktop() / "a.txt"), written, "Docs", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, written + "Docs\\a.txt");
  auto entries = scan_storage(written, app);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (std::vector<StorageEntry>{{"Docs", "a.txt", written + "Docs\\a.txt", "file"}}));
}

TEST_F(StorageWindows, ACategoryFolderEndingInASpaceOrDotIsUsedAsNamed) {
  // "Docs ." makes the folder "Docs " (the dots trimmed, the space they uncover kept); the system's
  // own path rules would trim that to "Docs", another category's folder.
  struct Case {
    const char* group;
    const wchar_t* folder;
  };
  int n = 0;
  for (const Case& c : {Case{"Docs .", L"Docs "}, Case{"Docs", L"Docs"}, Case{"a. b", L"a. b"}}) {
    std::string name = "item" + std::to_string(++n) + ".txt";
    make_file(scratch.desktop() / name, c.group);
    auto moved = move_to_storage(text(scratch.desktop() / name), "", c.group, app);
    ASSERT_TRUE(moved) << c.group << ": " << moved.error();
    EXPECT_EQ(*moved, text(root() / c.folder / name)) << c.group;
    auto back = copy_to_folder(*moved, text(scratch.root() / "export"));
    ASSERT_TRUE(back) << c.group << ": " << back.error();
    EXPECT_EQ(file_content(scratch.root() / "export" / name), c.group);
  }
  auto entries = scan_storage("", app);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> found;
  for (const StorageEntry& entry : *entries) found.push_back(entry.group + "|" + entry.name);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Docs |item1.txt", "Docs|item2.txt", "a. b|item3.txt"}));
  // The C++ library's own removal trims names the way we no longer do.
  ASSERT_TRUE(delete_folder_tree(root()));
}

TEST_F(StorageWindows, CopyTemporariesAreHiddenUntilPlacedAndAHiddenSourceStaysHidden) {
  auto hidden = [](const fs::path& path) {
    DWORD attributes = GetFileAttributesW(win_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  };
  make_file(scratch.root() / "plain.txt", "p");
  make_file(scratch.root() / "tree" / "a.txt", "a");
  make_file(scratch.root() / "secret.txt", "s");
  SetFileAttributesW((scratch.root() / "secret.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  fs::path into = scratch.root() / "into";
  fs::create_directories(into);
  for (const char* name : {"plain.txt", "tree", "secret.txt"}) {
    auto temporary = copy_to_temporary(scratch.root() / name, into);
    ASSERT_TRUE(temporary) << name << ": " << temporary.error();
    EXPECT_TRUE(hidden(temporary->path)) << name;
    ASSERT_EQ(rename_path(temporary->path, into / name), Result<bool>(true)) << name;
    EXPECT_EQ(hidden(into / name), std::string(name) == "secret.txt") << name;
  }
}

TEST_F(StorageWindows, LongPathsWork) {
  fs::path deep = scratch.root();
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  std::string storage = text(deep / "store");
  make_file(scratch.desktop() / "long.txt", "far down");
  auto moved = move_to_storage(text(scratch.desktop() / "long.txt"), storage, "Group", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_GT(moved->size(), 300u);
  auto entries = scan_storage(storage, app);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, *moved);
  auto back = copy_to_folder(*moved, text(scratch.root() / "back"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(file_content(fs::path(L"\\\\?\\" + fs::path(*back).wstring())), "far down");
}

TEST_F(StorageWindows, AJunctionInACategoryIsAFileAndAJunctionCategoryIsListedThroughIt) {
  fs::path elsewhere = scratch.root() / "elsewhere";
  make_file(elsewhere / "inside.txt");
  fs::create_directories(root() / "Docs");
  MAKE_JUNCTION_OR_SKIP(root() / "Docs" / "link", elsewhere);
  ASSERT_TRUE(make_junction(root() / "Linked", elsewhere));
  auto entries = scan_storage("", app);
  ASSERT_TRUE(entries) << entries.error();
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(*entries, (std::vector<StorageEntry>{
                          {"Docs", "link", text(root() / "Docs" / "link"), "file"},
                          {"Linked", "inside.txt", text(root() / "Linked" / "inside.txt"), "file"},
                      }));
}

TEST_F(StorageWindows, DeletingATreeRemovesAJunctionAsItself) {
  fs::path keep = scratch.root() / "keep";
  make_file(keep / "precious.txt", "mine");
  fs::path tree = scratch.root() / "tree";
  fs::create_directories(tree / "sub");
  MAKE_JUNCTION_OR_SKIP(tree / "sub" / "link", keep);
  auto deleted = delete_folder_tree(tree);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(exists_here(tree));
  EXPECT_EQ(file_content(keep / "precious.txt"), "mine");

  // A junction given as the tree itself is not deleted.
  ASSERT_TRUE(make_junction(scratch.root() / "top-link", keep));
  EXPECT_FALSE(delete_folder_tree(scratch.root() / "top-link"));
  EXPECT_EQ(file_content(keep / "precious.txt"), "mine");
}

// A folder of its own on the drive S:, which the tests' wine prefix maps to another Linux file
// system (/dev/shm); MoveFileExW cannot rename across it.
class OtherVolume : public StorageWindows {
 protected:
  void SetUp() override {
    wchar_t name[64];
    swprintf(name, 64, L"S:\\parvela-test-%lu-%lu", GetCurrentProcessId(), GetTickCount());
    other = name;
    if (!CreateDirectoryW(other.c_str(), nullptr)) {
      other.clear();
      GTEST_SKIP() << "*** NO SECOND VOLUME AT S: (error " << GetLastError()
                   << "): moves between volumes are not tested here ***";
    }
    make_file(other / "probe", "p");
    fs::create_directories(scratch.root());
    if (MoveFileExW((other / "probe").c_str(), (scratch.root() / "probe").c_str(), 0) ||
        GetLastError() != ERROR_NOT_SAME_DEVICE)
      GTEST_SKIP() << "*** S: IS NO OTHER VOLUME: moves between volumes are not tested here ***";
    fs::remove(other / "probe");
  }
  void TearDown() override {
    if (!other.empty()) (void)delete_folder_tree(other);
  }
  fs::path other;
};

TEST_F(OtherVolume, AFileMoveCopiesThenDeletes) {
  make_file(other / "report.pdf", "pdf bytes");
  auto moved = move_to_storage(text(other / "report.pdf"), "", "Docs", app);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, text(root() / "Docs" / "report.pdf"));
  EXPECT_EQ(file_content(root() / "Docs" / "report.pdf"), "pdf bytes");
  EXPECT_FALSE(exists_here(other / "report.pdf"));
  EXPECT_EQ(names_in(root() / "Docs"), std::vector<std::string>{"report.pdf"});
}

TEST_F(OtherVolume, AFolderMoveCopiesTheTreeThenDeletesIt) {
  make_file(other / "Project" / "a.txt", "a");
  make_file(other / "Project" / "sub" / "b.txt", "b");
  fs::create_directories(other / "Project" / "empty");
  SetFileAttributesW((other / "Project" / "sub" / "b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  auto moved = move_to_storage(text(other / "Project"), "", "Work", app);
  ASSERT_TRUE(moved) << moved.error();
  fs::path target = root() / "Work" / "Project";
  EXPECT_EQ(tree_of(target), (std::vector<std::string>{"a.txt", "empty", "sub", "sub/b.txt"}));
  EXPECT_EQ(file_content(target / "sub" / "b.txt"), "b");
  EXPECT_NE(GetFileAttributesW((target / "sub" / "b.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(exists_here(other / "Project"));
  SetFileAttributesW((target / "sub" / "b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A folder moved across volumes into a category folder whose name ends in a space or dot, with no
// sibling of the trimmed name: the check that the folder is not moved into itself compares
// identities, not paths that the system may spell without the trailing characters.
TEST_F(OtherVolume, AFolderMovesIntoACategoryEndingInASpaceOrDot) {
  struct Case {
    const char* group;
    const wchar_t* folder;
  };
  for (const Case& c : {Case{"Docs .", L"Docs "}, Case{"Trail. . ", L"Trail. "}}) {
    SCOPED_TRACE(c.group);
    make_file(other / "Project" / "sub" / "a.txt", c.group);
    auto moved = move_to_storage(text(other / "Project"), "", c.group, app);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, text(root() / c.folder / "Project"));
    EXPECT_EQ(file_content(root() / c.folder / "Project" / "sub" / "a.txt"), c.group);
    EXPECT_FALSE(exists_here(other / "Project"));
  }
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"Docs ", "Trail. "}));
  ASSERT_TRUE(delete_folder_tree(root()));
}

TEST_F(OtherVolume, MoveOutToAnotherVolumeTakesAFreeName) {
  make_file(root() / "Docs" / "plan.txt", "stored");
  make_file(other / "plan.txt", "already there");
  auto moved = move_out_of_storage(text(root() / "Docs" / "plan.txt"), text(other));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, text(other / "plan (2).txt"));
  EXPECT_EQ(file_content(other / "plan.txt"), "already there");
  EXPECT_EQ(file_content(other / "plan (2).txt"), "stored");
  EXPECT_FALSE(exists_here(root() / "Docs" / "plan.txt"));
}

// What another program changes in a folder while its move's copy runs stays where it is: the move
// fails naming it, the source keeps all of it, and nothing of the move is left in storage. A
// second thread makes the change once the copy holds a complete copy of one of the source's
// folders and is still far from done; a try where the copy ran too fast for that proves nothing
// and is made again.
TEST_F(OtherVolume, WhatChangesDuringAMovesCopyStaysAndTheMoveIsRefused) {
  constexpr int folders = 32;
  const std::string bulk(256 * 1024, 'x');
  struct Case {
    const char* label;
    std::function<void(const fs::path& folder)> change;  // of a folder whose copy is complete
    const char* named;                                    // what the refusal names, in that folder
    const char* mine;                                     // the changed file, in that folder
  };
  const fs::path elsewhere = other / "elsewhere";
  const std::vector<Case> cases = {
      {"a copied file swapped for another",
       [](const fs::path& f) {
         fs::remove(f / "f0");
         make_file(f / "f0", "mine");
       },
       "f0", "f0"},
      {"a copied folder swapped for a plain folder",
       [&](const fs::path& f) {
         fs::rename(f, elsewhere / f.filename());
         make_file(f / "f0", "mine");
       },
       "", "f0"},
      {"a file added to a copied folder", [](const fs::path& f) { make_file(f / "new.txt", "mine"); }, "new.txt",
       "new.txt"},
  };
  const fs::path source = other / "Project";
  const fs::path category = root() / "Work";
  auto folder_name = [](int i) { return "d" + std::to_string(100 + i); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
      std::error_code ignored;
      fs::remove_all(source, ignored);
      fs::remove_all(elsewhere, ignored);
      fs::remove_all(category, ignored);
      fs::create_directories(elsewhere);
      for (int i = 0; i < folders; ++i)
        for (const char* file : {"f0", "f1"}) make_file(source / folder_name(i) / file, bulk);

      std::atomic<bool> moving = true;
      std::optional<std::string> changed;
      std::thread changer([&] {
        while (moving) {
          std::error_code error;
          std::optional<fs::path> temporary;
          for (const auto& entry : fs::directory_iterator(category, error))
            if (entry.path().filename().string().starts_with(".parvela-")) temporary = entry.path();
          if (!temporary) continue;
          int started = 0;
          std::optional<std::string> complete;
          for (const auto& entry : fs::directory_iterator(*temporary, error)) {
            ++started;
            const fs::path f = entry.path();
            if (fs::file_size(f / "f0", error) == bulk.size() && fs::file_size(f / "f1", error) == bulk.size())
              complete = f.filename().string();
          }
          if (started > folders / 2) return;  // too near the end to be sure of being in time
          if (!complete) continue;
          try {
            c.change(source / *complete);
            changed = *complete;
            return;
          } catch (const fs::filesystem_error&) {
            // Still held by the copy: the next look.
          }
        }
      });
      auto moved = move_to_storage(text(source), "", "Work", app);
      moving = false;
      changer.join();
      if (!changed) continue;
      seen = true;
      if (moved) {
        ADD_FAILURE() << "the move went on after " << *changed << " changed";
        continue;
      }
      const fs::path folder = source / *changed;
      EXPECT_EQ(moved.error(), "Could not move into Parvela storage: Source changed while it was copied: " +
                                   text(std::string(c.named).empty() ? folder : folder / c.named));
      EXPECT_EQ(file_content(folder / c.mine), "mine");
      for (int i = 0; i < folders; ++i) {
        if (folder_name(i) == *changed) continue;
        EXPECT_EQ(file_content(source / folder_name(i) / "f0"), bulk);
        EXPECT_EQ(file_content(source / folder_name(i) / "f1"), bulk);
      }
      EXPECT_EQ(names_in(category), std::vector<std::string>{});
    }
    EXPECT_TRUE(seen) << "every copy ended before a change could be made in time";
  }
}

// The temporary of a killed copy never becomes an entry; the scan removes it once no running copy
// holds it (a live copy keeps a handle open that shares everything but an exclusive open). What
// only bears such a name is the user's: listed, and kept whole.
TEST_F(StorageWindows, ScanHidesTemporariesAndRemovesAbandonedOnes) {
  const fs::path g = root() / "G";
  make_file(g / "photo.jpg");
  make_file(scratch.root() / "tree" / "x", "tree");
  make_file(g / ".parvela-00000000000a.part", "the user's");
  make_file(g / ".parvela-00000000000b.part" / "y", "the user's tree");
  std::vector<TemporaryCopy> live, dead;
  for (const char* source : {"photo.jpg", "tree"}) {
    for (auto* kept : {&live, &dead}) {
      auto copy = copy_to_temporary(source == std::string("tree") ? scratch.root() / "tree" : g / source, g);
      ASSERT_TRUE(copy) << copy.error();
      kept->push_back(std::move(*copy));
    }
  }
  dead.clear();  // their writers are gone
  auto entries = scan_storage(text(root()), app);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> listed;
  for (const auto& entry : *entries) listed.push_back(entry.name);
  std::sort(listed.begin(), listed.end());
  const std::vector<std::string> users = {".parvela-00000000000a.part", ".parvela-00000000000b.part", "photo.jpg"};
  EXPECT_EQ(listed, users);
  std::vector<std::string> on_disk = users;
  for (const auto& copy : live) on_disk.push_back(text(copy.path.filename()));
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(names_in(g), on_disk);
  live.clear();
  entries = scan_storage(text(root()), app);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(names_in(g), users);
  EXPECT_EQ(file_content(g / ".parvela-00000000000b.part" / "y"), "the user's tree");
}

}  // namespace
}  // namespace parvela::testing
