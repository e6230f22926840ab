// File-system primitives on POSIX (Linux). Every failure names the failed call's errno text;
// nothing here replaces an existing name: new names are made with O_EXCL, mkdir or
// renameat2(RENAME_NOREPLACE).
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/fail_errno.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/held_temporary.h"
#include "platform/posix/unique_fd.h"
#include "platform/utf8.h"

namespace parvela {
namespace fs = std::filesystem;
using posix::fail_errno;

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r gives a pointer that may or may not be the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryType::link;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISREG(mode)) return EntryType::file;
  return EntryType::other;
}

EntryType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_LNK: return EntryType::link;
    case DT_DIR: return EntryType::folder;
    case DT_REG: return EntryType::file;
    default: return EntryType::other;
  }
}

// Copies the bytes of `in` to `out`; gives the number copied, or -1 with errno set.
long long copy_bytes(int in, int out) {
  long long total = 0;
  bool kernel_copy = true;
  while (kernel_copy) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    // Not every pair of file systems can copy in the kernel; plain reads and writes always can.
    if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == EPERM))
      kernel_copy = false;
    else
      return -1;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return total;
    if (!posix::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return -1;
    total += n;
  }
}

// Extended attributes, ACLs among them, kept the way `mv` keeps them: best effort, because many
// file systems hold only some kinds or none, and a refusal there is no failure of the copy.
void copy_extended_attributes(int from, int to) {
  std::vector<char> names;
  ssize_t size = ::flistxattr(from, nullptr, 0);
  for (int attempt = 0; size > 0 && attempt < 4; ++attempt) {
    names.resize(static_cast<std::size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size >= 0 || errno != ERANGE) break;
    size = ::flistxattr(from, nullptr, 0);  // they grew meanwhile
  }
  if (size <= 0) return;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (std::strcmp(name, posix::temporary_mark) == 0) continue;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) continue;
    (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0);
  }
}

// Copies the content of the file open as `in` (`st` its metadata, `from` its path for texts) to
// the new name `to` in the folder open as `to_dir`, then its mode, extended attributes and times.
// A failed copy removes `to`. Sets *name_taken when `to` existed already (nothing was written).
// With `hold`, `to` is made as a held temporary and stays held by it.
Result<void> copy_open_file(int in, const struct stat& st, const fs::path& from, int to_dir,
                            const char* to, bool flush, bool* name_taken = nullptr,
                            UniqueFd* hold = nullptr) {
  UniqueFd out;
  if (hold != nullptr) {
    auto made =
        PARVELA_TRY(posix::create_held_temporary(to, posix::TemporaryKind::file, 0600, to_dir));
    if (!made) {
      if (name_taken != nullptr) *name_taken = true;
      return fail_errno(EEXIST);
    }
    out = std::move(*made);
  } else {
    out.reset(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
  }
  if (!out) {
    int code = errno;
    if (name_taken != nullptr && code == EEXIST) *name_taken = true;
    return fail_errno(code);
  }
  auto abandon = [&](int code) {
    out.reset();
    ::unlinkat(to_dir, to, 0);
    return fail_errno(code);
  };
  long long copied = copy_bytes(in, out.get());
  if (copied < 0) return abandon(errno);
  // A short copy is never passed off as the file: the source changed or was cut short.
  if (copied != static_cast<long long>(st.st_size)) {
    out.reset();
    ::unlinkat(to_dir, to, 0);
    return fail("Source changed while it was copied: " + path_to_text_lossy(from));
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return abandon(errno);
  copy_extended_attributes(in, out.get());
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return abandon(errno);
  if (flush && ::fsync(out.get()) != 0) return abandon(errno);
  // The lock lives on the shared open file: a second descriptor keeps it past this close.
  if (hold != nullptr) {
    hold->reset(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!*hold) return abandon(errno);
  }
  if (::close(out.release()) != 0) {
    int code = errno;
    ::unlinkat(to_dir, to, 0);
    return fail_errno(code);
  }
  return {};
}

// Gives the folder open as `copy` the mode, extended attributes and times of the one open as
// `source` (`st`).
Result<void> copy_folder_times_and_mode(int source, const struct stat& st, int copy) {
  copy_extended_attributes(source, copy);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(copy, st.st_mode & 07777) != 0) return fail_errno();
  if (::futimens(copy, times) != 0) return fail_errno();
  return {};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A listing of the open folder `dir`, which stays open on its own.
Result<DirStream> listing_of(int dir) {
  UniqueFd listing_fd(::dup(dir));
  if (!listing_fd) return fail_errno();
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return fail_errno();
  listing_fd.release();
  // The duplicate shares its position with `dir`, which an earlier listing may have moved.
  ::rewinddir(listing);
  return DirStream(listing);
}

// The next entry of an open listing, never "." or ".."; nullptr at its end.
Result<const dirent*> next_entry(DIR* listing) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return fail_errno();
      return entry;
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") return entry;
  }
}

// An entry's own type as listed; some file systems leave it out of the listing.
Result<EntryType> own_type_of(int dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return type_of_dirent(entry.d_type);
  struct stat st{};
  if (::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return type_of_mode(st.st_mode);
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t change_time(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

void record(CopiedEntries& copied, const struct stat& st) {
  const bool more_names = !S_ISDIR(st.st_mode) && st.st_nlink > 1;
  copied.add(identity_of(st), more_names ? CopiedEntries::any_change : change_time(st));
}

// Whether the entry of metadata `st` is one the copy took, unchanged since.
bool was_copied(const CopiedEntries& copied, const struct stat& st) {
  return copied.contains(identity_of(st), change_time(st));
}

Failure changed_refusal(const fs::path& path) {
  return fail("Source changed while it was copied: " + path_to_text_lossy(path));
}

Result<void> remove_folder_content(int dir, const fs::path& path, const CopiedEntries* only);

// Removes the entry `name` of the folder open as `dir`, a folder with everything in it, a link as
// itself. With `only`, nothing is removed that the copy did not take.
Result<void> remove_entry(int dir, const char* name, const fs::path& path, const CopiedEntries* only) {
  struct stat st{};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (only != nullptr && !was_copied(*only, st)) return changed_refusal(path);
  if (S_ISDIR(st.st_mode)) {
    UniqueFd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened{};
    if (child && ::fstat(child.get(), &opened) != 0) return fail_errno();
    if (child) {
      if (identity_of(opened) != identity_of(st)) return changed_refusal(path);
      PARVELA_TRY(remove_folder_content(child.get(), path, only));
      child.reset();
      // Emptied through its descriptor; the name must still be that folder.
      if (only != nullptr && (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                              identity_of(st) != identity_of(opened)))
        return changed_refusal(path);
      if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return fail_errno();
      return {};
    }
    if (errno != ENOTDIR && errno != ELOOP) return fail_errno();
    // Replaced by a link or a file since it was looked at: removed as itself, unless only what
    // was copied may go.
    if (only != nullptr) return changed_refusal(path);
  }
  if (::unlinkat(dir, name, 0) != 0) return fail_errno();
  return {};
}

// Removes everything inside the open folder `dir` (at `path`, for texts), as remove_entry.
Result<void> remove_folder_content(int dir, const fs::path& path, const CopiedEntries* only) {
  auto listing = PARVELA_TRY(listing_of(dir));
  // Names are gathered first: removing entries while reading the folder may skip some.
  std::vector<std::string> names;
  while (const dirent* entry = PARVELA_TRY(next_entry(listing.get()))) names.emplace_back(entry->d_name);
  for (const auto& name : names) PARVELA_TRY(remove_entry(dir, name.c_str(), path / name, only));
  return {};
}

std::string temporary_name(const char* suffix = "part") {
  return ".parvela-" + random_tag() + "." + suffix;
}

// What a tree copy must never descend into, whether mounted volumes inside are refused, and
// whether every folder must be one the deletion after a move could empty.
struct TreeRules {
  std::vector<FileIdentity> never_into;  // the destination folder and the copy's own top folder
  bool refuse_mount_points = false;
  bool check_removable = false;
};

}  // namespace

struct TemporaryHold::State {
  UniqueFd lock;
};

TemporaryHold::TemporaryHold() = default;
TemporaryHold::TemporaryHold(std::unique_ptr<State> state) : state_(std::move(state)) {}
TemporaryHold::TemporaryHold(TemporaryHold&&) noexcept = default;
TemporaryHold& TemporaryHold::operator=(TemporaryHold&&) noexcept = default;
TemporaryHold::~TemporaryHold() = default;

void TemporaryHold::unmark() {
  if (state_) posix::drop_mark(state_->lock.get());
}

static TemporaryHold hold_of(UniqueFd lock) {
  return TemporaryHold(std::make_unique<TemporaryHold::State>(TemporaryHold::State{std::move(lock)}));
}

struct FolderListing::State {
  DIR* dir = nullptr;
  fs::path folder;
  ~State() {
    if (dir != nullptr) ::closedir(dir);
  }
};

FolderListing::FolderListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;
FolderListing::~FolderListing() = default;

Result<std::optional<FolderEntryName>> FolderListing::next_name() {
  const dirent* entry = PARVELA_TRY(next_entry(state_->dir));
  if (entry == nullptr) return std::optional<FolderEntryName>{};
  EntryType type = PARVELA_TRY(own_type_of(::dirfd(state_->dir), *entry));
  return std::optional<FolderEntryName>{FolderEntryName{fs::path(std::string(entry->d_name)), type}};
}

Result<std::optional<FolderEntry>> FolderListing::next() {
  auto named = PARVELA_TRY(next_name());
  if (!named) return std::optional<FolderEntry>{};
  fs::path path = state_->folder / named->name;
  return std::optional<FolderEntry>{FolderEntry{std::move(named->name), std::move(path), named->type}};
}

Result<void> make_folder_tree(const fs::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == ENOENT) {
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      PARVELA_TRY(make_folder_tree(parent));
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      code = errno;
    }
  }
  if (is_existing_folder(path)) return {};
  // A link in the way that leads to no folder (nowhere, round in a loop, to a file): what the
  // system finds following it, and where, rather than "File exists".
  struct stat own{};
  if (code == EEXIST && ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    struct stat target{};
    int found = ::stat(path.c_str(), &target) != 0 ? errno : ENOTDIR;
    return fail(os_error_text(found) + ": " + path_to_text_lossy(path));
  }
  return fail_errno(code);
}

Result<PathMetadata> path_metadata(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail_errno();
  return PathMetadata{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

bool is_existing_folder(const fs::path& path) {
  auto metadata = path_metadata(path);
  return metadata && metadata->is_folder;
}

Result<EntryType> path_own_type(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno();
  return type_of_mode(st.st_mode);
}

Result<FolderListing> list_folder(const fs::path& folder) {
  auto state = std::make_unique<FolderListing::State>();
  state->dir = ::opendir(folder.c_str());
  if (state->dir == nullptr) return fail_errno();
  state->folder = folder;
  return FolderListing(std::move(state));
}

// True when the folder open as `fd` is the root of a mounted volume; `parent_st` is the folder it
// was found in.
static Result<bool> mount_root(int fd, const struct stat& parent_st) {
  struct statx sx{};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) return fail_errno();
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent_st.st_dev;
}

// Opens the sub-folder `name` of the folder open as `dir` that was listed as a folder: never
// through a link that took its place.
static Result<UniqueFd> open_listed_folder(int dir, const char* name, const fs::path& path,
                                           struct stat& st) {
  UniqueFd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!child) {
    if (errno == ELOOP || errno == ENOTDIR) return changed_refusal(path);
    return fail_errno();
  }
  if (::fstat(child.get(), &st) != 0) return fail_errno();
  return child;
}

// Whether the user may unlink an entry owned by `owner` from the folder open as `dir` (`dir_st`),
// checked as the kernel will: write and search access (which a read-only mount denies), and the
// sticky rule. Gives the error the unlink would give.
static Result<void> check_unlink_allowed(int dir, const struct stat& dir_st, uid_t owner) {
  if (::faccessat(dir, ".", W_OK | X_OK, 0) != 0) return fail_errno();
  const uid_t user = ::geteuid();
  if ((dir_st.st_mode & S_ISVTX) && user != 0 && dir_st.st_uid != user && owner != user)
    return fail_errno(EPERM);
  return {};
}

// Walks the folders of the tree open as `dir` (never through a link) before anything is written,
// so that a copy the rules refuse is refused with nothing touched.
static Result<void> check_tree(int dir, const fs::path& path, const TreeRules& rules) {
  struct stat here{};
  if (::fstat(dir, &here) != 0) return fail_errno();
  for (const auto& never : rules.never_into)
    if (identity_of(here) == never) return fail(into_itself_refusal);
  const bool sticky = (here.st_mode & S_ISVTX) != 0;
  bool may_empty = false;  // an empty folder needs no access to be emptied
  auto listing = PARVELA_TRY(listing_of(dir));
  while (const dirent* entry = PARVELA_TRY(next_entry(listing.get()))) {
    EntryType type = PARVELA_TRY(own_type_of(dir, *entry));
    if (rules.check_removable && (sticky || !may_empty)) {
      struct stat st{};
      if (sticky && ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
      PARVELA_TRY(check_unlink_allowed(dir, here, sticky ? st.st_uid : ::geteuid()));
      may_empty = true;
    }
    if (type != EntryType::folder) continue;
    struct stat child_st{};
    UniqueFd child = PARVELA_TRY(open_listed_folder(dir, entry->d_name, path / entry->d_name, child_st));
    if (rules.refuse_mount_points && PARVELA_TRY(mount_root(child.get(), here)))
      return fail(mount_point_refusal(path / entry->d_name));
    PARVELA_TRY(check_tree(child.get(), path / entry->d_name, rules));
  }
  return {};
}

// Opens the entry `name` of the folder open as `dir`, listed as `type`, to copy what it holds: a
// file as itself (never through a link that took its place), a link by the regular file it points
// to. Sets `st` to the metadata of what is read and `own` to that of the entry itself.
static Result<UniqueFd> open_for_copy(int dir, const char* name, EntryType type, const fs::path& path,
                                      struct stat& st, struct stat& own) {
  constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd in;
  if (type == EntryType::file) {
    in.reset(::openat(dir, name, read_flags | O_NOFOLLOW));
    if (!in) {
      if (errno == ELOOP) return changed_refusal(path);
      return fail_errno();
    }
    if (::fstat(in.get(), &st) != 0) return fail_errno();
    if (S_ISDIR(st.st_mode)) return changed_refusal(path);
    own = st;
  } else if (type == EntryType::link) {
    // Looked at before it is opened: opening a FIFO or device through a link must not happen.
    struct stat link_st{}, target{};
    if (::fstatat(dir, name, &link_st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (!S_ISLNK(link_st.st_mode)) return changed_refusal(path);
    const std::string where = ": " + path_to_text_lossy(path);
    if (::fstatat(dir, name, &target, 0) != 0) return fail(os_error_text(errno) + where);
    if (S_ISDIR(target.st_mode)) return fail(os_error_text(EISDIR) + where);
    if (!S_ISREG(target.st_mode)) return fail("Not a regular file: " + path_to_text_lossy(path));
    in.reset(::openat(dir, name, read_flags));
    if (!in) return fail(os_error_text(errno) + where);
    if (::fstat(in.get(), &st) != 0) return fail_errno();
    if (identity_of(st) != identity_of(target)) return changed_refusal(path);
    own = link_st;
  } else {
    return fail("Not a regular file: " + path_to_text_lossy(path));
  }
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file: " + path_to_text_lossy(path));
  int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  return in;
}

// Copies the content of the folder open as `from` (at `path`, for texts) into the empty folder
// open as `to`, then the mode and times, which come last so that a read-only source still gets a
// writable copy while it fills. Records what it took in `copied` when given.
static Result<void> copy_tree_into(int from, int to, const fs::path& path, const TreeRules& rules,
                                   CopiedEntries* copied) {
  // Checked again as the copy goes: the tree may have changed since it was walked.
  struct stat here{};
  if (::fstat(from, &here) != 0) return fail_errno();
  for (const auto& never : rules.never_into)
    if (identity_of(here) == never) return fail(into_itself_refusal);
  auto listing = PARVELA_TRY(listing_of(from));
  while (const dirent* entry = PARVELA_TRY(next_entry(listing.get()))) {
    const char* name = entry->d_name;
    const fs::path entry_path = path / name;
    EntryType type = PARVELA_TRY(own_type_of(from, *entry));
    if (type == EntryType::folder) {
      struct stat child_st{};
      UniqueFd child = PARVELA_TRY(open_listed_folder(from, name, entry_path, child_st));
      if (rules.refuse_mount_points && PARVELA_TRY(mount_root(child.get(), here)))
        return fail(mount_point_refusal(entry_path));
      if (copied != nullptr) record(*copied, child_st);
      if (::mkdirat(to, name, 0700) != 0) return fail_errno();
      UniqueFd copy(::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!copy) return fail_errno();
      PARVELA_TRY(copy_tree_into(child.get(), copy.get(), entry_path, rules, copied));
    } else {
      struct stat st{}, own{};
      UniqueFd in = PARVELA_TRY(open_for_copy(from, name, type, entry_path, st, own));
      if (copied != nullptr) record(*copied, own);
      PARVELA_TRY(copy_open_file(in.get(), st, entry_path, to, name, false));
    }
  }
  return copy_folder_times_and_mode(from, here, to);
}

// Fails when the tree open as `dir` holds anything the copy did not take: an entry added, or one
// swapped for another (its device and inode differ), at any level.
static Result<void> check_unchanged(int dir, const fs::path& path, const CopiedEntries& copied) {
  auto listing = PARVELA_TRY(listing_of(dir));
  while (const dirent* entry = PARVELA_TRY(next_entry(listing.get()))) {
    struct stat st{};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (!was_copied(copied, st)) return changed_refusal(path / entry->d_name);
    if (!S_ISDIR(st.st_mode)) continue;
    struct stat child_st{};
    UniqueFd child = PARVELA_TRY(open_listed_folder(dir, entry->d_name, path / entry->d_name, child_st));
    if (identity_of(child_st) != identity_of(st)) return changed_refusal(path / entry->d_name);
    PARVELA_TRY(check_unchanged(child.get(), path / entry->d_name, copied));
  }
  return {};
}

// Makes a half-finished copy of ours removable whatever modes it took from the source, and
// removes it.
static Result<void> remove_own_tree(const fs::path& tree) {
  std::error_code ignored;
  fs::permissions(tree, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(tree, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  return delete_folder_tree(tree);
}

// A note names the placeholder folder that reserves a final name (see rename_path) as its name
// on the first line and, once it exists, its device and inode on the second. The placeholder is
// removed only when it is an empty folder of ours that is provably that placeholder: of the noted
// identity, or of mode 000 (as made) while no identity was noted, for the rename comes after.
static fs::path remove_noted_placeholder(int note, const fs::path& folder) {
  char text[4096];
  ssize_t length = ::pread(note, text, sizeof text - 1, 0);
  if (length <= 0) return {};
  std::string_view content(text, static_cast<std::size_t>(length));
  std::size_t end = content.find('\n');
  if (end == std::string_view::npos) return {};
  std::string name(content.substr(0, end));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {};
  std::string rest(content.substr(end + 1));
  fs::path placeholder = folder / name;
  struct stat st{};
  if (::lstat(placeholder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return {};
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(rest.c_str(), "%llu %llu", &device, &inode) == 2) {
    if (st.st_dev != device || st.st_ino != inode) return {};
  } else if ((st.st_mode & 07777) != 0) {
    return {};
  }
  // rmdir removes only an empty folder: whatever has content stays.
  if (::rmdir(placeholder.c_str()) != 0) return {};
  return fs::path(name);
}

Result<TemporaryCopy> copy_to_temporary(const fs::path& source, const fs::path& folder,
                                        const CopyRules& copy_rules) {
  // Every step below works on the entry that the source's folder holds under its name, whatever
  // the names around it do meanwhile.
  UniqueFd parent(::open(folder_of(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail_errno();
  const std::string name = source.filename().native();
  struct stat own{}, parent_st{};
  if (::fstatat(parent.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(parent.get(), &parent_st) != 0)
    return fail_errno();
  const EntryType type = type_of_mode(own.st_mode);
  struct stat followed = own;
  if (type == EntryType::link && ::fstatat(parent.get(), name.c_str(), &followed, 0) != 0)
    return fail_errno();
  if (copy_rules.source_deleted_after)
    PARVELA_TRY(check_unlink_allowed(parent.get(), parent_st, own.st_uid));
  CopiedEntries copied;
  record(copied, own);

  if (!S_ISDIR(followed.st_mode)) {
    struct stat st{}, opened{};
    UniqueFd in = PARVELA_TRY(open_for_copy(parent.get(), name.c_str(), type, source, st, opened));
    if (identity_of(opened) != identity_of(own)) return changed_refusal(source);
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path temporary = folder / temporary_name();
      bool taken = false;
      UniqueFd lock;
      auto made = copy_open_file(in.get(), st, source, AT_FDCWD, temporary.c_str(), true, &taken, &lock);
      if (made) {
        copied.seal();
        return TemporaryCopy{temporary, hold_of(std::move(lock)), std::move(copied)};
      }
      if (!taken) return fail(std::move(made).error());
    }
    return fail_errno(EEXIST);
  }

  UniqueFd top(::openat(parent.get(), name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (type == EntryType::folder ? O_NOFOLLOW : 0)));
  if (!top) {
    if (errno == ELOOP || errno == ENOTDIR) return changed_refusal(source);
    return fail_errno();
  }
  struct stat top_st{};
  if (::fstat(top.get(), &top_st) != 0) return fail_errno();
  if (identity_of(top_st) != identity_of(followed)) return changed_refusal(source);
  // The deletion empties a folder given as the source; of a link to one it removes the link only.
  const bool emptied = copy_rules.source_deleted_after && type == EntryType::folder;
  // A bind mount can lead from inside the tree back to the destination, which no walk up from
  // the destination sees; the copy would copy itself until the disk is full.
  TreeRules rules{{PARVELA_TRY(file_identity(folder))}, copy_rules.refuse_mount_points, emptied};
  PARVELA_TRY(check_tree(top.get(), source, rules));
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = folder / temporary_name();
    auto made = PARVELA_TRY(posix::create_held_temporary(temporary, posix::TemporaryKind::folder, 0700));
    if (!made) continue;
    UniqueFd lock = std::move(*made);
    struct stat made_st{};
    Result<void> result;
    if (::fstat(lock.get(), &made_st) == 0)
      rules.never_into.push_back(identity_of(made_st));
    else
      result = fail_errno();
    if (result) result = copy_tree_into(top.get(), lock.get(), source, rules, emptied ? &copied : nullptr);
    if (result && emptied) {
      // What the deletion will find must be what was copied, or the copy in place is not all of it.
      copied.seal();
      result = check_unchanged(top.get(), source, copied);
      struct stat now{};
      if (result && (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !was_copied(copied, now)))
        result = changed_refusal(source);
    }
    // One flush of the whole destination file system beats one per file.
    if (result && ::syncfs(lock.get()) != 0) result = fail_errno();
    if (result) {
      copied.seal();
      return TemporaryCopy{temporary, hold_of(std::move(lock)), std::move(copied)};
    }
    (void)remove_own_tree(temporary);
    return fail(std::move(result).error());
  }
  return fail_errno(EEXIST);
}

bool is_own_temporary(const fs::path& path) {
  return is_temporary_name(path.filename()) && posix::is_marked_temporary(path);
}

SweptTemporary remove_dead_temporary(const fs::path& path) {
  SweptTemporary swept;
  if (!is_temporary_name(path.filename())) return swept;
  const bool note = path.native().ends_with(".note");
  const bool copy = path.native().ends_with(".part");
  auto removed = posix::remove_if_abandoned(
      path, [&](const fs::path& found, posix::TemporaryKind kind, int fd) -> Result<void> {
        if (kind == posix::TemporaryKind::folder) {
          if (!copy) return fail("only a copy's temporary is a folder");
          return remove_own_tree(found);
        }
        if (note) {
          swept.placeholder = remove_noted_placeholder(fd, folder_of(found));
        }
        if (::unlink(found.c_str()) != 0) return fail_errno();
        return {};
      });
  swept.removed = removed && *removed;
  return swept;
}

Result<bool> is_mount_point(const fs::path& path) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
    return fail_errno();
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Kernels before 5.8: a folder on another device than the folder above it (bind mounts within
  // one file system are not seen there).
  if (!S_ISDIR(sx.stx_mode)) return false;
  struct stat self{}, parent{};
  if (::lstat(path.c_str(), &self) != 0) return fail_errno();
  if (::stat((path / "..").c_str(), &parent) != 0) return fail_errno();
  return self.st_dev != parent.st_dev;
}

// Without no-replace renames a folder's final name is reserved by an empty placeholder folder made
// there, which the rename then replaces. A held note beside it names the placeholder, so that a
// move killed in between leaves nothing a scan lists: the sweep removes the placeholder with the
// dead note.
static Result<bool> rename_folder_onto_placeholder(const fs::path& from, const fs::path& to) {
  const fs::path folder = folder_of(to);
  const std::string name = to.filename().native();
  std::optional<UniqueFd> note;
  fs::path note_path;
  for (int attempt = 0; attempt < 100 && !note; ++attempt) {
    note_path = folder / temporary_name("note");
    note = PARVELA_TRY(posix::create_held_temporary(note_path, posix::TemporaryKind::file, 0600));
  }
  if (!note) return fail_errno(EEXIST);
  auto give_up = [&](int code) -> Result<bool> {
    ::unlink(note_path.c_str());
    return fail_errno(code);
  };
  if (!posix::write_all(note->get(), name + "\n")) return give_up(errno);
  // Mode 000 marks the placeholder as made here until its identity is noted.
  if (::mkdir(to.c_str(), 0) != 0) {
    int code = errno;
    ::unlink(note_path.c_str());
    if (code == EEXIST) return false;
    return fail_errno(code);
  }
  struct stat made{};
  char identity[64];
  int length = 0;
  if (::lstat(to.c_str(), &made) == 0)
    length = std::snprintf(identity, sizeof identity, "%llu %llu\n",
                           static_cast<unsigned long long>(made.st_dev),
                           static_cast<unsigned long long>(made.st_ino));
  if (length <= 0 || !posix::write_all(note->get(), std::string_view(identity, static_cast<std::size_t>(length))) ||
      ::rename(from.c_str(), to.c_str()) != 0) {
    int code = errno;
    ::rmdir(to.c_str());
    return give_up(code);
  }
  ::unlink(note_path.c_str());
  return true;
}

Result<bool> rename_path(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int code = errno;
  if (code == EEXIST) return false;
  if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return fail_errno(code);
  // The file system cannot rename without replacing: reserve the name first.
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return rename_folder_onto_placeholder(from, to);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail_errno();
  }
  if (::unlink(from.c_str()) != 0) {
    int unlink_code = errno;
    ::unlink(to.c_str());
    return fail_errno(unlink_code);
  }
  return true;
}

Result<void> flush_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail_errno();
  if (::fsync(dir.get()) != 0) return fail_errno();
  return {};
}

Result<void> delete_one_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail_errno();
  return {};
}

Result<void> delete_folder_tree(const fs::path& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail_errno();
  PARVELA_TRY(remove_folder_content(dir.get(), path, nullptr));
  dir.reset();
  if (::rmdir(path.c_str()) != 0) return fail_errno();
  return {};
}

Result<void> delete_copied_source(const fs::path& source, const CopiedEntries& copied) {
  UniqueFd parent(::open(folder_of(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail_errno();
  return remove_entry(parent.get(), source.filename().c_str(), source, &copied);
}

Result<FileIdentity> file_identity(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail_errno();
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<bool> same_file(const fs::path& a, const fs::path& b) {
  auto first = PARVELA_TRY(file_identity(a));
  auto second = PARVELA_TRY(file_identity(b));
  return first == second;
}

Result<bool> lies_within(const fs::path& place, const fs::path& folder) {
  auto wanted = PARVELA_TRY(file_identity(folder));
  // Walking up by "..", so links and bind mounts on the way are seen as the kernel resolves them.
  UniqueFd current(::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return fail_errno();
  for (;;) {
    struct stat here{};
    if (::fstat(current.get(), &here) != 0) return fail_errno();
    FileIdentity id{static_cast<std::uint64_t>(here.st_dev), static_cast<std::uint64_t>(here.st_ino)};
    if (id == wanted) return true;
    UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return fail_errno();
    struct stat up{};
    if (::fstat(parent.get(), &up) != 0) return fail_errno();
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;  // the root
    current = std::move(parent);
  }
}

std::string path_to_text_lossy(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> path_to_text_exact(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

fs::path path_from_text(std::string_view text) { return fs::path(std::string(text)); }

}  // namespace parvela
