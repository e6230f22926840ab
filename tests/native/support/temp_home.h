#pragma once
// A fresh folder per test, with HOME and the XDG variables pointed inside it, a user-dirs.dirs that
// names Documents and Desktop there, and small helpers for files in it. The variables are put back
// when the fixture ends; nothing touches the real home folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvela::testing {

class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  const std::filesystem::path& root() const { return root_; }  // holds everything below
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path documents() const { return home() / "Documents"; }
  std::filesystem::path desktop() const { return home() / "Desktop"; }
  std::filesystem::path user_dirs_file() const { return config_home() / "user-dirs.dirs"; }

  // Replaces user-dirs.dirs with this text (a missing file when nullopt).
  void write_user_dirs(const std::optional<std::string>& text) const;

  // Sets or (nullopt) clears an environment variable until the fixture ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

#ifndef _WIN32
// A fresh folder in /dev/shm (tmpfs: another file system than the temporary folder's), removed
// with everything in it at the end; path() is empty when none could be made.
class TmpfsFolder {
 public:
  TmpfsFolder();
  TmpfsFolder(const TmpfsFolder&) = delete;
  TmpfsFolder& operator=(const TmpfsFolder&) = delete;
  ~TmpfsFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
#endif

// A file with this content, its folders made as needed.
void make_file(const std::filesystem::path& path, const std::string& content = "");
std::string file_content(const std::filesystem::path& path);
// Names directly in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// Every path below a folder, relative to it, sorted; links are listed, not followed.
std::vector<std::string> tree_of(const std::filesystem::path& folder);
// Whether anything, a broken link included, is at the path.
bool exists_here(const std::filesystem::path& path);
// Gives back write access everywhere below `path`, so that it can be removed.
void make_removable(const std::filesystem::path& path);

}  // namespace parvela::testing
