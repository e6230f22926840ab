/*
 * Builds a fresh folder under the system temporary folder for each test and points HOME and the
 * XDG variables into it. set_env records the earlier value of each variable in saved_ the first
 * time that variable is touched, and the destructor puts those values back before deleting the
 * tree. Deletion first restores owner access to every folder below the root, so folders left
 * without write permission can still be emptied. The free helpers write, read and list files for
 * assertions, and the listings are sorted so that comparisons do not depend on directory order.
 */
#include "support/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace parvela::testing {
namespace fs = std::filesystem;

namespace {

// Returns nullopt for an unset variable, so restoring can remove the variable rather than set it
// to an empty string.
std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// On Windows, _putenv_s with an empty value removes the variable, so nullopt becomes that call.
// Elsewhere setenv overwrites (third argument 1) and unsetenv removes.
void put_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

}  // namespace

TempHome::TempHome() {
  std::random_device device;
  fs::path base = fs::temp_directory_path();
  // create_directory returns false when the name is already taken, and then two new random numbers
  // are drawn, until a folder that did not exist has been made.
  for (;;) {
    root_ = base / ("parvela-test-" + std::to_string(device()) + "-" + std::to_string(device()));
    if (fs::create_directory(root_)) break;
  }
  // canonical resolves links and relative parts, so later comparisons with resolved paths match
  // this root.
  root_ = fs::canonical(root_);
  for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "runtime"})
    fs::create_directories(root_ / sub);
  // perm_options::replace leaves only the owner bits, so the runtime folder is open to its owner
  // alone.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  set_env("HOME", home().string());
  set_env("XDG_CONFIG_HOME", config_home().string());
  set_env("XDG_DATA_HOME", (home() / ".local/share").string());
  set_env("XDG_CACHE_HOME", (home() / ".cache").string());
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  // $HOME in these entries refers to the temporary home set just above, so Documents and Desktop
  // lie inside the fixture.
  write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
#ifdef _WIN32
  // Windows takes these folders from the shell, which names only folders that exist; the tests'
  // wine prefix lets each process point them elsewhere through these variables.
  for (const fs::path& folder : {config_home(), documents(), desktop()}) fs::create_directories(folder);
  set_env("PARVELA_TEST_APPDATA", config_home().string());
  set_env("PARVELA_TEST_DOCUMENTS", documents().string());
  set_env("PARVELA_TEST_DESKTOP", desktop().string());
#endif
}

TempHome::~TempHome() {
  // Variables are restored before the tree goes, and each one gets the value it had before its
  // first set_env.
  for (const auto& [name, value] : saved_) put_env(name, value);
  // Owner access is restored first, because remove_all cannot empty a folder it may not write to;
  // errors are then ignored.
  make_removable(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TempHome::write_user_dirs(const std::optional<std::string>& text) const {
  std::error_code ignored;
  // A missing file is not an error here, and with nullopt no file is written.
  fs::remove(user_dirs_file(), ignored);
  if (text) make_file(user_dirs_file(), *text);
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Only the first earlier value is kept, so repeated calls on one name still restore the value
  // from before the fixture.
  if (!saved_.contains(name)) saved_[name] = get_env(name);
  put_env(name, value);
}

#ifndef _WIN32
TmpfsFolder::TmpfsFolder() {
  char pattern[] = "/dev/shm/parvela-test-XXXXXX";
  // mkdtemp fills in the six X characters in place. On failure path_ stays empty, which callers
  // and the destructor check.
  if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

TmpfsFolder::~TmpfsFolder() {
  if (path_.empty()) return;
  make_removable(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}
#endif

void make_file(const fs::path& path, const std::string& content) {
  // The folders are made first, because ofstream does not create them.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream is checked after writing, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string file_content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, hence the sort.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    paths.push_back(entry.path().lexically_relative(folder).generic_string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool exists_here(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow the link, so a broken link still counts as present. Any error
  // counts as absent.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

void make_removable(const fs::path& path) {
  std::error_code ignored;
  // The root is opened first, because the iterator cannot enter a folder it has no access to.
  // Errors are ignored, so unreadable parts are skipped.
  if (fs::is_directory(fs::symlink_status(path, ignored)))
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

}  // namespace parvela::testing
