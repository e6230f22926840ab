#include "platform/posix/held_temporary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesystem.h"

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

void remove_own(int dir_fd, const fs::path& path, TemporaryKind kind) {
  ::unlinkat(dir_fd, path.c_str(), kind == TemporaryKind::folder ? AT_REMOVEDIR : 0);
}

}  // namespace

Result<std::optional<UniqueFd>> create_held_temporary(const fs::path& path, TemporaryKind kind,
                                                      mode_t mode, int dir_fd, int* error) {
  auto failure = [&](int code) -> Result<std::optional<UniqueFd>> {
    if (error) *error = code;
    return fail(os_error_text(code));
  };
  UniqueFd fd;
  if (kind == TemporaryKind::file) {
    fd.reset(::openat(dir_fd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) {
      if (errno == EEXIST) return std::optional<UniqueFd>{};
      return failure(errno);
    }
  } else {
    if (::mkdirat(dir_fd, path.c_str(), mode) != 0) {
      if (errno == EEXIST) return std::optional<UniqueFd>{};
      return failure(errno);
    }
    fd.reset(::openat(dir_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      // Gone or replaced already: a sweeper took it for abandoned. Another name will do.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<UniqueFd>{};
      int code = errno;
      remove_own(dir_fd, path, kind);
      return failure(code);
    }
  }
  // Between creating and locking, a sweeper may take the unlocked name for abandoned and remove
  // it; it does so only while holding the lock, so once the lock is ours the name is checked.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      int code = errno;
      remove_own(dir_fd, path, kind);
      return failure(code);
    }
  }
  struct stat open{}, named{};
  if (::fstat(fd.get(), &open) != 0 ||
      ::fstatat(dir_fd, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<UniqueFd>{};
    // We hold the lock, so whatever the name holds is still ours to remove.
    int code = errno;
    remove_own(dir_fd, path, kind);
    return failure(code);
  }
  if (!same_object(open, named)) return std::optional<UniqueFd>{};
  return std::optional<UniqueFd>{std::move(fd)};
}

Result<bool> remove_if_abandoned(const fs::path& path, const TemporaryRemover& remove, int dir_fd) {
  struct stat own{};
  if (::fstatat(dir_fd, path.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
  TemporaryKind kind;
  if (S_ISREG(own.st_mode)) kind = TemporaryKind::file;
  else if (S_ISDIR(own.st_mode)) kind = TemporaryKind::folder;
  else return false;
  if (own.st_uid != ::geteuid()) return false;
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
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is alive
  // A writer that created the name and lost it to us re-checks after its lock and gives it up.
  if (!still_named(fd.get(), dir_fd, path)) return false;
  PARVELA_TRY(remove(path, kind, fd.get()));
  return true;
}

}  // namespace parvela::posix
