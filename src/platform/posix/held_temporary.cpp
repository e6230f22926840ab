#include "platform/posix/held_temporary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/filesystem.h"
#include "platform/posix/fd_io.h"

namespace parvela::posix {
namespace fs = std::filesystem;

namespace {

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True while `path` still names the object open as `fd`.
bool still_named(int fd, int dir_fd, const fs::path& path) {
  struct stat open{}, named{};
  if (::fstat(fd, &open) != 0 || ::fstatat(dir_fd, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return same_object(open, named);
}

// A temporary is its writer's: this user's, or of any owner for root, whose copies take the
// owner of what they copy before they are placed.
bool may_be_own(const struct stat& st) {
  const uid_t user = ::geteuid();
  return user == 0 || st.st_uid == user;
}

void remove_own(int dir_fd, const fs::path& path, TemporaryKind kind) {
  ::unlinkat(dir_fd, path.c_str(), kind == TemporaryKind::folder ? AT_REMOVEDIR : 0);
}

bool is_mark_of(const char* value, ssize_t length, const fs::path& name) {
  const std::string& own = name.native();
  return length >= 0 && static_cast<std::size_t>(length) == own.size() &&
         own.compare(0, own.size(), value, static_cast<std::size_t>(length)) == 0;
}

// Changing a user attribute needs write access to the object, which a copy may have lost to the
// source's mode; the owner lends it for the moment.
template <typename Change>
void change_attribute(int fd, Change change) {
  if (change() == 0 || (errno != EACCES && errno != EPERM)) return;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR)) return;
  if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return;
  (void)change();
  (void)::fchmod(fd, st.st_mode & 07777);
}

}  // namespace

bool carries_mark(int fd, const fs::path& name) {
  char value[256];
  return is_mark_of(value, ::fgetxattr(fd, temporary_mark, value, sizeof value), name);
}

bool is_marked_temporary(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || !may_be_own(st))
    return false;
  char value[256];
  return is_mark_of(value, ::lgetxattr(path.c_str(), temporary_mark, value, sizeof value),
                    path.filename());
}

void drop_mark(int fd) {
  change_attribute(fd, [fd] {
    int done = ::fremovexattr(fd, temporary_mark);
    return done != 0 && errno == ENODATA ? 0 : done;
  });
}

namespace {

// Where the file system keeps no user attributes the temporary goes unmarked: it works as
// before, but nothing will ever take it for ours.
void mark(int fd, const fs::path& name) {
  const std::string& own = name.native();
  change_attribute(fd, [&] { return ::fsetxattr(fd, temporary_mark, own.data(), own.size(), 0); });
}

enum class Made { made, taken, unsupported, failed };

// A file that comes into being under its name already marked and locked: made unnamed
// (O_TMPFILE), then linked in without replacing anything. So no sweep ever sees it unmarked or
// unlocked, and a kill leaves either nothing or a temporary that is provably ours.
Made create_linked_file(const fs::path& path, mode_t mode, int dir_fd, UniqueFd& out, int& code) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  UniqueFd fd(::openat(dir_fd, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!fd) {
    code = errno;
    return code == EOPNOTSUPP || code == EISDIR || code == EINVAL ? Made::unsupported : Made::failed;
  }
  mark(fd.get(), path.filename());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      code = errno;
      return Made::failed;
    }
  }
  if (::linkat(fd.get(), "", dir_fd, path.c_str(), AT_EMPTY_PATH) != 0) {
    // Linking a descriptor itself needs a capability; its /proc name does not.
    const std::string own = "/proc/self/fd/" + std::to_string(fd.get());
    if (errno == EEXIST ||
        ::linkat(AT_FDCWD, own.c_str(), dir_fd, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      code = errno;
      return code == EEXIST ? Made::taken : Made::failed;
    }
  }
  out = std::move(fd);
  return Made::made;
}

// A file made under its name, then locked and marked: for file systems without unnamed files.
// Between creating and locking, a sweeper may take the unlocked name for abandoned and remove it;
// it does so only while holding the lock, so once the lock is ours the name is checked.
Made create_named_file(const fs::path& path, mode_t mode, int dir_fd, UniqueFd& out, int& code) {
  UniqueFd fd(::openat(dir_fd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
  if (!fd) {
    code = errno;
    return code == EEXIST ? Made::taken : Made::failed;
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      code = errno;
      remove_own(dir_fd, path, TemporaryKind::file);
      return Made::failed;
    }
  }
  struct stat open{}, named{};
  if (::fstat(fd.get(), &open) != 0 || ::fstatat(dir_fd, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Made::taken;
    // We hold the lock, so whatever the name holds is still ours to remove.
    code = errno;
    remove_own(dir_fd, path, TemporaryKind::file);
    return Made::failed;
  }
  if (!same_object(open, named)) return Made::taken;
  mark(fd.get(), path.filename());
  out = std::move(fd);
  return Made::made;
}

// A folder cannot be made unnamed. A held note made first names it until it carries its mark, so
// a writer killed in between leaves a dead note that proves the folder ours: made with mode 000
// and empty, or of the identity the note gives (the sweep's rule for placeholder folders).
Made create_noted_folder(const fs::path& path, mode_t mode, int dir_fd, UniqueFd& out, int& code) {
  const fs::path folder = path.parent_path();
  fs::path note_path;
  std::optional<UniqueFd> note;
  for (int attempt = 0; attempt < 16 && !note; ++attempt) {
    note_path = folder / (".parvela-" + random_tag() + ".note");
    auto made = create_held_temporary(note_path, TemporaryKind::file, 0600, dir_fd, &code);
    if (!made) return Made::failed;
    note = std::move(*made);
  }
  if (!note) {
    code = EEXIST;
    return Made::failed;
  }
  const std::string name = path.filename().native();
  auto give_up = [&](int failed, bool made_folder) {
    code = failed;
    if (made_folder) remove_own(dir_fd, path, TemporaryKind::folder);
    ::unlinkat(dir_fd, note_path.c_str(), 0);
    return Made::failed;
  };
  if (!write_all(note->get(), name + "\n")) return give_up(errno, false);
  if (::mkdirat(dir_fd, path.c_str(), 0) != 0) {
    if (errno != EEXIST) return give_up(errno, false);
    ::unlinkat(dir_fd, note_path.c_str(), 0);
    return Made::taken;
  }
  struct stat made{};
  if (::fstatat(dir_fd, path.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return give_up(errno, true);
  const std::string identity = std::to_string(made.st_dev) + " " + std::to_string(made.st_ino) + "\n";
  if (!write_all(note->get(), identity) || ::fchmodat(dir_fd, path.c_str(), mode, 0) != 0)
    return give_up(errno, true);
  UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return give_up(errno, true);
  struct stat opened{};
  if (::fstat(fd.get(), &opened) != 0) return give_up(errno, true);
  if (!same_object(made, opened)) {  // replaced meanwhile: not ours to remove
    ::unlinkat(dir_fd, note_path.c_str(), 0);
    return Made::taken;
  }
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return give_up(errno, true);
  mark(fd.get(), path.filename());
  // A note that stays would outlive the folder's use; the folder is given up instead, as any
  // other step that fails.
  if (::unlinkat(dir_fd, note_path.c_str(), 0) != 0) return give_up(errno, true);
  out = std::move(fd);
  return Made::made;
}

}  // namespace

Result<std::optional<UniqueFd>> create_held_temporary(const fs::path& path, TemporaryKind kind,
                                                      mode_t mode, int dir_fd, int* error) {
  UniqueFd fd;
  int code = 0;
  Made made = Made::unsupported;
  if (kind == TemporaryKind::folder) {
    made = create_noted_folder(path, mode, dir_fd, fd, code);
  } else {
    made = create_linked_file(path, mode, dir_fd, fd, code);
    if (made == Made::unsupported) made = create_named_file(path, mode, dir_fd, fd, code);
  }
  if (made == Made::made) return std::optional<UniqueFd>{std::move(fd)};
  if (made == Made::taken) return std::optional<UniqueFd>{};
  if (error) *error = code;
  return fail(os_error_text(code));
}

Result<bool> remove_if_abandoned(const fs::path& path, const TemporaryRemover& remove, int dir_fd) {
  struct stat own{};
  if (::fstatat(dir_fd, path.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
  TemporaryKind kind;
  if (S_ISREG(own.st_mode)) kind = TemporaryKind::file;
  else if (S_ISDIR(own.st_mode)) kind = TemporaryKind::folder;
  else return false;
  if (!may_be_own(own)) return false;
  // O_NONBLOCK and O_NOFOLLOW: whatever the name has turned into meanwhile, opening it neither
  // hangs nor leaves through a link.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (kind == TemporaryKind::folder) flags |= O_DIRECTORY;
  UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | flags));
  // A file made with the mode of a write-only original can only be opened for writing.
  if (!fd && errno == EACCES && kind == TemporaryKind::file)
    fd.reset(::openat(dir_fd, path.c_str(), O_WRONLY | flags));
  if (!fd) return false;
  struct stat opened{};
  if (::fstat(fd.get(), &opened) != 0 || !same_object(own, opened)) return false;
  // Whatever its name, only what carries our mark is ours.
  if (!carries_mark(fd.get(), path.filename())) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is alive
  // A writer that created the name and lost it to us re-checks after its lock and gives it up.
  if (!still_named(fd.get(), dir_fd, path)) return false;
  PARVELA_TRY(remove(path, kind, fd.get()));
  return true;
}

}  // namespace parvela::posix
