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
#include <limits>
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

// Copies the bytes of `in` from `from` up to `to` to the same places in `out`; gives the number
// copied (fewer when the file ended sooner), or -1 with errno set. Clears `kernel_copy` once the
// kernel cannot copy between these two files.
long long copy_range(int in, int out, off_t from, off_t to, bool& kernel_copy) {
  long long total = 0;
  while (kernel_copy && from < to) {
    off_t in_at = from, out_at = from;
    ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, static_cast<std::size_t>(to - from), 0);
    if (n > 0) {
      total += n;
      from += n;
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    // Not every pair of file systems can copy in the kernel; plain reads and writes always can.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)
      kernel_copy = false;
    else
      return -1;
  }
  std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(to - from, off_t{1} << 20)));
  while (from < to) {
    ssize_t n = ::pread(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(to - from, buffer.size())), from);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return total;
    if (!posix::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)), from)) return -1;
    total += n;
    from += n;
  }
  return total;
}

// Copies the content of `in` to the empty file `out`, keeping its holes: only the parts that hold
// data are copied, the rest is left unwritten, as `cp` does. Gives the length of the file it
// copied, or -1 with errno set.
long long copy_bytes(int in, int out) {
  bool kernel_copy = true;
  off_t at = 0;
  for (;;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      if (errno != EINVAL && errno != EOPNOTSUPP) return -1;
      // A file system that cannot tell holes: the whole file is data.
      return copy_range(in, out, 0, std::numeric_limits<off_t>::max(), kernel_copy);
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return -1;
    long long copied = copy_range(in, out, data, hole, kernel_copy);
    if (copied < 0) return -1;
    at = data + copied;
    if (at < hole) return at;  // it ended sooner: cut short meanwhile
  }
  // A hole at the end has no data to copy: the length alone makes it.
  off_t end = ::lseek(in, 0, SEEK_END);
  if (end < 0) return -1;
  if (end > at) {
    if (::ftruncate(out, end) != 0) return -1;
    at = end;
  }
  return at;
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

// Removes the entry `name` of the folder open as `dir` when it is still the object open as `fd`:
// never what took its place meanwhile.
void unlink_if_same(int dir, const char* name, int fd) {
  struct stat open{}, named{};
  if (::fstat(fd, &open) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      open.st_dev == named.st_dev && open.st_ino == named.st_ino)
    ::unlinkat(dir, name, 0);
}

// Gives the copy open as `copy` the owner and group of `st` where this process may set them, as
// `mv` keeps them; where it may not, the group alone where it may. The mode to give the copy then:
// the source's, less the set-user-ID and set-group-ID bits when the owner or group could not be
// kept, as `cp` clears them, so that no copy runs with rights that its owner never gave (another
// user's set-user-ID tool copied by root would become root's own).
mode_t keep_owner(int copy, const struct stat& st) {
  const mode_t mode = st.st_mode & 07777;
  struct stat now{};
  // A file system may take the call and keep its own owners: what it holds is what counts.
  if (::fchown(copy, st.st_uid, st.st_gid) == 0 && ::fstat(copy, &now) == 0 && now.st_uid == st.st_uid &&
      now.st_gid == st.st_gid)
    return mode;
  (void)::fchown(copy, static_cast<uid_t>(-1), st.st_gid);
  return mode & ~mode_t{S_ISUID | S_ISGID};
}

// Copies the content of the file open as `in` (`st` its metadata, `from` its path for texts) to
// the new name `to` in the folder open as `to_dir`, then its owner and group (where it may), mode,
// extended attributes and times. A failed copy removes `to`. Sets *name_taken when `to` existed
// already (nothing was written).
// With `hold`, `to` is made as a held temporary and stays held by it.
Result<void> copy_open_file(int in, const struct stat& st, const std::string& from, int to_dir,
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
  auto abandon = [&](Failure failure) {
    unlink_if_same(to_dir, to, out.get());
    out.reset();
    return failure;
  };
  long long copied = copy_bytes(in, out.get());
  if (copied < 0) return abandon(fail_errno());
  // A short copy is never passed off as the file: the source changed or was cut short.
  if (copied != static_cast<long long>(st.st_size))
    return abandon(fail("Source changed while it was copied: " + utf8_lossy(from)));
  // The owner first: a change of owner clears the set-user-ID bit that the mode then gives.
  if (::fchmod(out.get(), keep_owner(out.get(), st)) != 0) return abandon(fail_errno());
  copy_extended_attributes(in, out.get());
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return abandon(fail_errno());
  if (flush && ::fsync(out.get()) != 0) return abandon(fail_errno());
  // The lock lives on the shared open file: a second descriptor keeps it past this close.
  if (hold != nullptr) {
    hold->reset(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!*hold) return abandon(fail_errno());
  }
  if (::close(out.release()) != 0) {
    int code = errno;
    // Inside a tree copy the folder is the copy's own.
    if (hold != nullptr)
      unlink_if_same(to_dir, to, hold->get());
    else
      ::unlinkat(to_dir, to, 0);
    return fail_errno(code);
  }
  return {};
}

// Gives the folder open as `copy` the extended attributes and times of the one open as `source`
// (`st`). Its mode comes once the walk has left it: a mode without search access would bar the
// way back up through it.
Result<void> copy_folder_times(int source, const struct stat& st, int copy) {
  copy_extended_attributes(source, copy);
  const timespec times[2] = {st.st_atim, st.st_mtim};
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

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A write in place changes a file's size or modification time (and its change time). The change
// time also moves when another name of the file is deleted, as the deletion after a move does to
// a file with several names, so for those it is left open.
EntryStamp stamp_of(const struct stat& st) {
  EntryStamp stamp;
  const bool more_names = !S_ISDIR(st.st_mode) && st.st_nlink > 1;
  if (!more_names) stamp.changed = nanoseconds(st.st_ctim);
  if (!S_ISDIR(st.st_mode)) {
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = nanoseconds(st.st_mtim);
  }
  return stamp;
}

void record(CopiedEntries& copied, const struct stat& st) { copied.add(identity_of(st), stamp_of(st)); }

// Whether the entry of metadata `st` is one the copy took, unchanged since.
bool was_copied(const CopiedEntries& copied, const struct stat& st) {
  return copied.contains(identity_of(st), stamp_of(st));
}

Failure changed_refusal(const std::string& path) {
  return fail("Source changed while it was copied: " + utf8_lossy(path));
}
Failure changed_refusal(const fs::path& path) { return changed_refusal(path.native()); }

// A failure of the walk at `path`. Where the system runs out of something (descriptors, memory,
// the length of a name) the text says where the walk stopped.
Failure walk_failure(std::string_view path, int code = errno) {
  if (code == EMFILE || code == ENFILE || code == ENOMEM || code == ENAMETOOLONG)
    return fail(os_error_text(code) + ": " + utf8_lossy(path));
  return fail_errno(code);
}

// An entry of a folder as listed: its name and its own type.
struct Listed {
  std::string name;
  EntryType type = EntryType::other;
};

// A walk down a tree by descriptor that holds a bounded number of descriptors whatever the depth,
// optionally with a second tree (a copy being made) walked alongside. Each folder's entries are
// read whole when it is entered; folders far above the current one are closed and, on the way
// back up, opened again through ".." from the folder below, checked to be the very folder that
// was left. A folder moved away meanwhile is therefore never mistaken for its old place. The path
// is plain text for failures, grown and cut as the walk goes (a path object per entry made a
// deep walk slower with every level), so the cost stays linear in the number of entries.
class TreeWalk {
 public:
  // What a folder left on the way up was.
  struct Left {
    UniqueFd fd, twin;
    struct stat st{};
  };

  explicit TreeWalk(std::string path) : path_(std::move(path)) {}

  // Enters the open folder `top` (and `twin`, its counterpart), neither owned.
  Result<void> start(int top, int twin = -1) {
    UniqueFd fd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    if (!fd) return walk_failure(path_);
    UniqueFd twin_fd;
    if (twin >= 0) {
      twin_fd.reset(::fcntl(twin, F_DUPFD_CLOEXEC, 0));
      if (!twin_fd) return walk_failure(path_);
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail_errno();
    return enter(std::move(fd), st, std::move(twin_fd));
  }

  bool done() const { return levels_.empty(); }
  std::size_t depth() const { return levels_.size(); }
  int dir() const { return levels_.back().fd.get(); }
  int twin() const { return levels_.back().twin.get(); }
  const struct stat& here() const { return levels_.back().st; }
  // A mark of the current folder a walk may set (the check of a folder's removability).
  bool& flag() { return levels_.back().flag; }

  // The next entry of the current folder; nullptr at its end.
  const Listed* next() {
    Level& level = levels_.back();
    if (level.next == level.entries.size()) return nullptr;
    return &level.entries[level.next++];
  }
  // The path of an entry of the current folder, for texts.
  std::string path_of(const Listed& entry) const { return path_ + "/" + entry.name; }
  // The entry next() gave last: after up(), the folder just left.
  const Listed& last() const { return levels_.back().entries[levels_.back().next - 1]; }

  // Goes down into the folder `child` (`st` its metadata), the last entry given by next(), with
  // its counterpart `twin`.
  Result<void> down(UniqueFd child, const struct stat& st, UniqueFd twin = {}) {
    path_ += '/';
    path_ += last().name;
    return enter(std::move(child), st, std::move(twin));
  }

  // Leaves the current folder for the one above (the walk is done when it leaves the top).
  Result<Left> up() {
    Left left;
    left.fd = std::move(levels_.back().fd);
    left.twin = std::move(levels_.back().twin);
    left.st = levels_.back().st;
    levels_.pop_back();
    if (levels_.empty()) return left;
    path_.resize(levels_.back().path_size);
    Level& level = levels_.back();
    if (!level.fd) {
      level.fd = PARVELA_TRY(reopen_above(left.fd.get(), level.st));
      if (left.twin) level.twin = PARVELA_TRY(reopen_above(left.twin.get(), level.twin_st));
    }
    return left;
  }

 private:
  // How many folders of the way down stay open; those above are opened again when needed.
  static constexpr std::size_t kept_open = 8;

  struct Level {
    UniqueFd fd, twin;
    struct stat st{}, twin_st{};
    std::vector<Listed> entries;
    std::size_t next = 0;
    std::size_t path_size = 0;
    bool flag = false;
  };

  Result<void> enter(UniqueFd fd, const struct stat& st, UniqueFd twin) {
    Level level;
    level.st = st;
    level.path_size = path_.size();
    if (twin && ::fstat(twin.get(), &level.twin_st) != 0) return fail_errno();
    {
      // Names are read whole first: the folder may change while its entries are worked on, and
      // the listing need not stay open below.
      auto listing = listing_of(fd.get());
      if (!listing) return listing_failure(std::move(listing).error());
      while (const dirent* entry = PARVELA_TRY(next_entry(listing->get()))) {
        EntryType type = PARVELA_TRY(own_type_of(fd.get(), *entry));
        level.entries.push_back(Listed{entry->d_name, type});
      }
    }
    level.fd = std::move(fd);
    level.twin = std::move(twin);
    levels_.push_back(std::move(level));
    if (levels_.size() > kept_open) {
      Level& far = levels_[levels_.size() - 1 - kept_open];
      far.fd.reset();
      far.twin.reset();
    }
    return {};
  }

  Failure listing_failure(std::string error) const {
    if (error == os_error_text(EMFILE) || error == os_error_text(ENFILE) || error == os_error_text(ENOMEM))
      return fail(error + ": " + utf8_lossy(path_));
    return fail(std::move(error));
  }

  Result<UniqueFd> reopen_above(int below, const struct stat& was) const {
    UniqueFd above(::openat(below, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above) return walk_failure(path_);
    struct stat st{};
    if (::fstat(above.get(), &st) != 0) return fail_errno();
    if (st.st_dev != was.st_dev || st.st_ino != was.st_ino) return changed_refusal(path_);
    return above;
  }

  std::string path_;
  std::vector<Level> levels_;
};

// Removes everything inside the open folder `top` (at `path`, for texts), a link as itself, never
// following one. With `only`, nothing is removed that the copy did not take, and a folder goes by
// name only once the name is checked to be the very folder just emptied. With `own` (the
// program's own half-made copy) each folder is first given the access that removing needs,
// whatever mode it took from its source.
Result<void> remove_folder_content(int top, const std::string& path, const CopiedEntries* only, bool own) {
  TreeWalk walk(path);
  PARVELA_TRY(walk.start(top));
  while (!walk.done()) {
    const Listed* entry = walk.next();
    if (entry == nullptr) {
      if (walk.depth() == 1) {
        (void)PARVELA_TRY(walk.up());
        break;
      }
      auto left = PARVELA_TRY(walk.up());
      const Listed& name = walk.last();
      struct stat st{};
      if (only != nullptr && (::fstatat(walk.dir(), name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                              identity_of(st) != identity_of(left.st)))
        return changed_refusal(walk.path_of(name));
      left.fd.reset();
      if (::unlinkat(walk.dir(), name.name.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
      continue;
    }
    const char* name = entry->name.c_str();
    struct stat st{};
    if (::fstatat(walk.dir(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (only != nullptr && !was_copied(*only, st)) return changed_refusal(walk.path_of(*entry));
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(::openat(walk.dir(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child && own && errno == EACCES &&
          ::fchmodat(walk.dir(), name, (st.st_mode & 07777) | S_IRWXU, 0) == 0)
        child.reset(::openat(walk.dir(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) {
        struct stat opened{};
        if (::fstat(child.get(), &opened) != 0) return fail_errno();
        if (identity_of(opened) != identity_of(st)) return changed_refusal(walk.path_of(*entry));
        if (own && (opened.st_mode & S_IRWXU) != S_IRWXU)
          (void)::fchmod(child.get(), (opened.st_mode & 07777) | S_IRWXU);
        PARVELA_TRY(walk.down(std::move(child), opened));
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return walk_failure(walk.path_of(*entry));
      // Replaced by a link or a file since it was looked at: removed as itself, unless only what
      // was copied may go.
      if (only != nullptr) return changed_refusal(walk.path_of(*entry));
    }
    if (::unlinkat(walk.dir(), name, 0) != 0) return fail_errno();
  }
  return {};
}

// Removes the entry `name` of the folder open as `dir`, a folder with everything in it, a link as
// itself, as remove_folder_content. With `expected`, only when it is that very object.
Result<void> remove_entry(int dir, const char* name, const std::string& path, const CopiedEntries* only,
                          bool own = false, const FileIdentity* expected = nullptr) {
  struct stat st{};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (only != nullptr && !was_copied(*only, st)) return changed_refusal(path);
  if (expected != nullptr && identity_of(st) != *expected) return changed_refusal(path);
  if (S_ISDIR(st.st_mode)) {
    if (own && (st.st_mode & S_IRWXU) != S_IRWXU) (void)::fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, 0);
    UniqueFd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened{};
    if (child && ::fstat(child.get(), &opened) != 0) return fail_errno();
    if (child) {
      if (identity_of(opened) != identity_of(st)) return changed_refusal(path);
      PARVELA_TRY(remove_folder_content(child.get(), path, only, own));
      child.reset();
      // Emptied through its descriptor; the name must still be that folder.
      if ((only != nullptr || expected != nullptr) &&
          (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || identity_of(st) != identity_of(opened)))
        return changed_refusal(path);
      if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return fail_errno();
      return {};
    }
    if (errno != ENOTDIR && errno != ELOOP) return fail_errno();
    // Replaced by a link or a file since it was looked at: removed as itself, unless only what
    // was copied may go.
    if (only != nullptr || expected != nullptr) return changed_refusal(path);
  }
  if (::unlinkat(dir, name, 0) != 0) return fail_errno();
  return {};
}

// Removes the temporary `name` of the folder open as `folder` when it is still the object open as
// `lock`: a copy's own, whatever modes it took from its source.
void discard_held(int folder, const std::string& name, int lock) {
  struct stat held{};
  if (::fstat(lock, &held) != 0) return;
  const FileIdentity identity = identity_of(held);
  (void)remove_entry(folder, name.c_str(), name, nullptr, /*own=*/true, &identity);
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

// The writer's lock on its temporary, and where the temporary was made: the folder held open, so
// that a temporary whose step failed is removed by descriptor, wherever that folder stands by
// then, and only while it is still the temporary held.
struct TemporaryHold::State {
  UniqueFd lock;
  UniqueFd folder;
  std::string name;
  bool placed = false;

  ~State() {
    if (!placed && lock && folder) discard_held(folder.get(), name, lock.get());
  }
};

TemporaryHold::TemporaryHold() = default;
TemporaryHold::TemporaryHold(std::unique_ptr<State> state) : state_(std::move(state)) {}
TemporaryHold::TemporaryHold(TemporaryHold&&) noexcept = default;
TemporaryHold& TemporaryHold::operator=(TemporaryHold&&) noexcept = default;
TemporaryHold::~TemporaryHold() = default;

void TemporaryHold::unmark() {
  if (!state_) return;
  state_->placed = true;
  posix::drop_mark(state_->lock.get());
}

// The hold's end removes it, as a hold that goes without being placed always does.
void discard_copy(TemporaryCopy copy) { copy.hold = TemporaryHold(); }

// Holds the temporary `name` open as `lock` in the folder open as `folder` (a descriptor of its
// own is kept).
static Result<TemporaryHold> hold_of(UniqueFd lock, int folder, const std::string& name) {
  UniqueFd kept(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!kept) return fail_errno();
  auto state = std::make_unique<TemporaryHold::State>();
  state->lock = std::move(lock);
  state->folder = std::move(kept);
  state->name = name;
  return TemporaryHold(std::move(state));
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
static Result<UniqueFd> open_listed_folder(int dir, const char* name, const std::string& path,
                                           struct stat& st) {
  UniqueFd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!child) {
    if (errno == ELOOP || errno == ENOTDIR) return changed_refusal(path);
    return walk_failure(path);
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

// Whether the walk's current folder is one the copy must never enter.
static Result<void> refuse_never_into(const TreeWalk& walk, const TreeRules& rules) {
  for (const auto& never : rules.never_into)
    if (identity_of(walk.here()) == never) return fail(into_itself_refusal);
  return {};
}

// Walks the folders of the tree open as `top` (never through a link) before anything is written,
// so that a copy the rules refuse is refused with nothing touched.
static Result<void> check_tree(int top, const std::string& path, const TreeRules& rules) {
  TreeWalk walk(path);
  PARVELA_TRY(walk.start(top));
  PARVELA_TRY(refuse_never_into(walk, rules));
  while (!walk.done()) {
    const Listed* entry = walk.next();
    if (entry == nullptr) {
      (void)PARVELA_TRY(walk.up());
      continue;
    }
    const bool sticky = (walk.here().st_mode & S_ISVTX) != 0;
    bool& may_empty = walk.flag();  // an empty folder needs no access to be emptied
    if (rules.check_removable && (sticky || !may_empty)) {
      struct stat st{};
      if (sticky && ::fstatat(walk.dir(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno();
      PARVELA_TRY(check_unlink_allowed(walk.dir(), walk.here(), sticky ? st.st_uid : ::geteuid()));
      may_empty = true;
    }
    if (entry->type != EntryType::folder) continue;
    struct stat child_st{};
    const std::string entry_path = walk.path_of(*entry);
    UniqueFd child = PARVELA_TRY(open_listed_folder(walk.dir(), entry->name.c_str(), entry_path, child_st));
    if (rules.refuse_mount_points && PARVELA_TRY(mount_root(child.get(), walk.here())))
      return fail(mount_point_refusal(fs::path(entry_path)));
    PARVELA_TRY(walk.down(std::move(child), child_st));
    PARVELA_TRY(refuse_never_into(walk, rules));
  }
  return {};
}

// Opens the entry `name` of the folder open as `dir`, listed as `type`, to copy what it holds: a
// file as itself (never through a link that took its place), a link by the regular file it points
// to. Sets `st` to the metadata of what is read and `own` to that of the entry itself.
static Result<UniqueFd> open_for_copy(int dir, const char* name, EntryType type, const std::string& path,
                                      struct stat& st, struct stat& own) {
  constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd in;
  if (type == EntryType::file) {
    in.reset(::openat(dir, name, read_flags | O_NOFOLLOW));
    if (!in) {
      if (errno == ELOOP) return changed_refusal(path);
      return walk_failure(path);
    }
    if (::fstat(in.get(), &st) != 0) return fail_errno();
    if (S_ISDIR(st.st_mode)) return changed_refusal(path);
    own = st;
  } else if (type == EntryType::link) {
    // Looked at before it is opened: opening a FIFO or device through a link must not happen.
    struct stat link_st{}, target{};
    if (::fstatat(dir, name, &link_st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (!S_ISLNK(link_st.st_mode)) return changed_refusal(path);
    const std::string where = ": " + utf8_lossy(path);
    if (::fstatat(dir, name, &target, 0) != 0) return fail(os_error_text(errno) + where);
    if (S_ISDIR(target.st_mode)) return fail(os_error_text(EISDIR) + where);
    if (!S_ISREG(target.st_mode)) return fail("Not a regular file: " + utf8_lossy(path));
    in.reset(::openat(dir, name, read_flags));
    if (!in) return fail(os_error_text(errno) + where);
    if (::fstat(in.get(), &st) != 0) return fail_errno();
    if (identity_of(st) != identity_of(target)) return changed_refusal(path);
    own = link_st;
  } else {
    return fail("Not a regular file: " + utf8_lossy(path));
  }
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file: " + utf8_lossy(path));
  int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  return in;
}

// Copies the content of the folder open as `from` (at `path`, for texts) into the empty folder
// open as `to`, then the times, owner and mode of each folder, which come last so that a read-only
// source still gets a writable copy while it fills. Records what it took in `copied` when given.
static Result<void> copy_tree_into(int from, int to, const std::string& path, const TreeRules& rules,
                                   CopiedEntries* copied) {
  TreeWalk walk(path);
  PARVELA_TRY(walk.start(from, to));
  // Checked again as the copy goes: the tree may have changed since it was walked.
  PARVELA_TRY(refuse_never_into(walk, rules));
  while (!walk.done()) {
    const Listed* entry = walk.next();
    if (entry == nullptr) {
      PARVELA_TRY(copy_folder_times(walk.dir(), walk.here(), walk.twin()));
      auto left = PARVELA_TRY(walk.up());
      if (::fchmod(left.twin.get(), keep_owner(left.twin.get(), left.st)) != 0) return fail_errno();
      continue;
    }
    const char* name = entry->name.c_str();
    const std::string entry_path = walk.path_of(*entry);
    if (entry->type == EntryType::folder) {
      struct stat child_st{};
      UniqueFd child = PARVELA_TRY(open_listed_folder(walk.dir(), name, entry_path, child_st));
      if (rules.refuse_mount_points && PARVELA_TRY(mount_root(child.get(), walk.here())))
        return fail(mount_point_refusal(fs::path(entry_path)));
      if (copied != nullptr) record(*copied, child_st);
      if (::mkdirat(walk.twin(), name, 0700) != 0) return walk_failure(entry_path);
      UniqueFd copy(::openat(walk.twin(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!copy) return walk_failure(entry_path);
      PARVELA_TRY(walk.down(std::move(child), child_st, std::move(copy)));
      PARVELA_TRY(refuse_never_into(walk, rules));
    } else {
      struct stat st{}, own{};
      UniqueFd in = PARVELA_TRY(open_for_copy(walk.dir(), name, entry->type, entry_path, st, own));
      if (copied != nullptr) record(*copied, own);
      PARVELA_TRY(copy_open_file(in.get(), st, entry_path, walk.twin(), name, false));
    }
  }
  return {};
}

// Fails when the tree open as `top` holds anything the copy did not take: an entry added, one
// swapped for another (its device and inode differ), or a file written since, at any level.
static Result<void> check_unchanged(int top, const std::string& path, const CopiedEntries& copied) {
  TreeWalk walk(path);
  PARVELA_TRY(walk.start(top));
  while (!walk.done()) {
    const Listed* entry = walk.next();
    if (entry == nullptr) {
      (void)PARVELA_TRY(walk.up());
      continue;
    }
    struct stat st{};
    if (::fstatat(walk.dir(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (!was_copied(copied, st)) return changed_refusal(walk.path_of(*entry));
    if (!S_ISDIR(st.st_mode)) continue;
    struct stat child_st{};
    const std::string entry_path = walk.path_of(*entry);
    UniqueFd child = PARVELA_TRY(open_listed_folder(walk.dir(), entry->name.c_str(), entry_path, child_st));
    if (identity_of(child_st) != identity_of(st)) return changed_refusal(entry_path);
    PARVELA_TRY(walk.down(std::move(child), child_st));
  }
  return {};
}

// A note names the placeholder folder that reserves a final name (see rename_path) as its name
// on the first line and, once it exists, its device and inode on the second. The placeholder is
// removed only when it is an empty folder or an empty file of ours that is provably that
// placeholder: of the noted identity, or of mode 000 (as made) while no identity was noted, for
// the rename comes after.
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
  if (::lstat(placeholder.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) ||
      st.st_uid != ::geteuid())
    return {};
  if (S_ISREG(st.st_mode) && st.st_size != 0) return {};
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(rest.c_str(), "%llu %llu", &device, &inode) == 2) {
    if (st.st_dev != device || st.st_ino != inode) return {};
  } else if ((st.st_mode & 07777) != 0) {
    return {};
  }
  // rmdir removes only an empty folder: whatever has content stays.
  if (S_ISDIR(st.st_mode) ? ::rmdir(placeholder.c_str()) != 0 : ::unlink(placeholder.c_str()) != 0)
    return {};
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
  // The temporary is made in, and removed from, this very folder, wherever it is moved meanwhile.
  UniqueFd destination(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!destination) return fail_errno();
  CopiedEntries copied;
  record(copied, own);
  // What the deletion will find must be what was copied, or the copy in place is not all of it:
  // a file written meanwhile (its size or times changed) is refused before its copy is placed.
  auto source_unchanged = [&]() -> Result<void> {
    copied.seal();
    struct stat now{};
    if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !was_copied(copied, now))
      return changed_refusal(source);
    return {};
  };

  if (!S_ISDIR(followed.st_mode)) {
    struct stat st{}, opened{};
    UniqueFd in = PARVELA_TRY(open_for_copy(parent.get(), name.c_str(), type, source.native(), st, opened));
    if (identity_of(opened) != identity_of(own)) return changed_refusal(source);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temporary = temporary_name();
      bool taken = false;
      UniqueFd lock;
      auto made = copy_open_file(in.get(), st, source.native(), destination.get(), temporary.c_str(), true,
                                 &taken, &lock);
      if (!made) {
        if (taken) continue;
        return fail(std::move(made).error());
      }
      auto hold = PARVELA_TRY(hold_of(std::move(lock), destination.get(), temporary));
      if (copy_rules.source_deleted_after) PARVELA_TRY(source_unchanged());
      copied.seal();
      return TemporaryCopy{folder / temporary, std::move(hold), std::move(copied)};
    }
    return fail_errno(EEXIST);
  }

  UniqueFd top(::openat(parent.get(), name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (type == EntryType::folder ? O_NOFOLLOW : 0)));
  if (!top) {
    if (errno == ELOOP || errno == ENOTDIR) return changed_refusal(source);
    return fail_errno();
  }
  struct stat top_st{}, destination_st{};
  if (::fstat(top.get(), &top_st) != 0 || ::fstat(destination.get(), &destination_st) != 0) return fail_errno();
  if (identity_of(top_st) != identity_of(followed)) return changed_refusal(source);
  // The deletion empties a folder given as the source; of a link to one it removes the link only.
  const bool emptied = copy_rules.source_deleted_after && type == EntryType::folder;
  // A bind mount can lead from inside the tree back to the destination, which no walk up from
  // the destination sees; the copy would copy itself until the disk is full.
  TreeRules rules{{identity_of(destination_st)}, copy_rules.refuse_mount_points, emptied};
  PARVELA_TRY(check_tree(top.get(), source.native(), rules));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = temporary_name();
    auto made = PARVELA_TRY(
        posix::create_held_temporary(temporary, posix::TemporaryKind::folder, 0700, destination.get()));
    if (!made) continue;
    const int copy = made->get();
    // From here on the temporary goes with its hold unless it is put in place.
    auto hold = PARVELA_TRY(hold_of(std::move(*made), destination.get(), temporary));
    struct stat made_st{};
    if (::fstat(copy, &made_st) != 0) return fail_errno();
    rules.never_into.push_back(identity_of(made_st));
    PARVELA_TRY(copy_tree_into(top.get(), copy, source.native(), rules, emptied ? &copied : nullptr));
    if (emptied) {
      copied.seal();
      PARVELA_TRY(check_unchanged(top.get(), source.native(), copied));
      PARVELA_TRY(source_unchanged());
    }
    // One flush of the whole destination file system beats one per file.
    if (::syncfs(copy) != 0) return fail_errno();
    copied.seal();
    return TemporaryCopy{folder / temporary, std::move(hold), std::move(copied)};
  }
  return fail_errno(EEXIST);
}

bool is_own_temporary(const fs::path& path) {
  return is_temporary_name(path.filename()) && posix::is_marked_temporary(path);
}

static mode_t held_mode(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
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
          if ((held_mode(fd) & S_IRWXU) != S_IRWXU) (void)::fchmod(fd, held_mode(fd) | S_IRWXU);
          PARVELA_TRY(remove_folder_content(fd, found.native(), nullptr, /*own=*/true));
          if (::rmdir(found.c_str()) != 0) return fail_errno();
          return {};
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

// Without no-replace renames a final name is reserved by a placeholder made there exclusively (an
// empty folder for a folder; for a file, where the volume has no hard links either, an empty
// file), which the rename then replaces, and only while it is still that placeholder. A held note
// beside it names the placeholder, so that a move killed in between leaves nothing a scan lists:
// the sweep removes the placeholder with the dead note.
static Result<bool> rename_onto_placeholder(const fs::path& from, const fs::path& to, bool folder_kind) {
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
  UniqueFd reserved;
  int code = 0;
  if (folder_kind) {
    if (::mkdir(to.c_str(), 0) != 0) code = errno;
  } else {
    reserved.reset(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0));
    if (!reserved) code = errno;
  }
  if (code != 0) {
    ::unlink(note_path.c_str());
    if (code == EEXIST) return false;
    return fail_errno(code);
  }
  struct stat made{};
  const bool known = reserved ? ::fstat(reserved.get(), &made) == 0 : ::lstat(to.c_str(), &made) == 0;
  reserved.reset();
  // Whatever stands under the name once it is no longer our placeholder is someone else's.
  auto still_ours = [&] {
    struct stat now{};
    return known && ::lstat(to.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino &&
           (now.st_mode & S_IFMT) == (made.st_mode & S_IFMT) && (folder_kind || now.st_size == 0);
  };
  auto remove_placeholder = [&] {
    if (still_ours()) folder_kind ? ::rmdir(to.c_str()) : ::unlink(to.c_str());
  };
  char identity[64];
  int length = 0;
  if (known)
    length = std::snprintf(identity, sizeof identity, "%llu %llu\n",
                           static_cast<unsigned long long>(made.st_dev),
                           static_cast<unsigned long long>(made.st_ino));
  if (length <= 0 || !posix::write_all(note->get(), std::string_view(identity, static_cast<std::size_t>(length)))) {
    code = errno;
    remove_placeholder();
    return give_up(code);
  }
  // Checked right before the rename, which would replace whatever took the name meanwhile.
  if (!still_ours()) {
    ::unlink(note_path.c_str());
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    code = errno;
    remove_placeholder();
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
  if (S_ISDIR(st.st_mode)) return rename_onto_placeholder(from, to, true);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    // No hard links either (exFAT, many FUSE volumes): a placeholder file reserves the name.
    if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) return rename_onto_placeholder(from, to, false);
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
  PARVELA_TRY(remove_folder_content(dir.get(), path.native(), nullptr, false));
  dir.reset();
  if (::rmdir(path.c_str()) != 0) return fail_errno();
  return {};
}

Result<void> delete_copied_source(const fs::path& source, const CopiedEntries& copied) {
  UniqueFd parent(::open(folder_of(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail_errno();
  return remove_entry(parent.get(), source.filename().c_str(), source.native(), &copied);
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
