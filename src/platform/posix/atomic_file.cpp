#include "platform/atomic_file.h"
#include "platform/filesystem.h"
#include "platform/posix/fail_errno.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/held_temporary.h"
#include "platform/posix/unique_fd.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace parvela {

using posix::fail_errno;

namespace {

Failure not_a_regular_file(const std::filesystem::path& path) {
  return fail("Not a regular file: " + path_to_text_lossy(path));
}

std::string temporary_name_for(std::string_view file_name) {
  return "." + std::string(file_name) + "." + random_tag() + ".tmp";
}

// A new temporary under `name`, created exclusively and locked before anything is written.
// `lock` keeps the lock (a duplicate of the same open file) after `fd` is closed. `taken` tells
// the caller to try another name: the name existed, or a sweep took it before we held the lock.
// `open_error` is the errno of a failed create.
Result<void> create_locked_temporary(int dir_fd, const std::string& name, mode_t mode,
                                     UniqueFd& fd, UniqueFd& lock, bool& taken, int& open_error) {
  taken = false;
  open_error = 0;
  auto made = PARVELA_TRY(
      posix::create_held_temporary(name, posix::TemporaryKind::file, mode, dir_fd, &open_error));
  taken = !made;
  if (taken) return fail_errno(EEXIST);
  fd = std::move(*made);
  lock = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!lock) {
    int code = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    return fail_errno(code);
  }
  return {};
}

// The file a link points to, in a folder we may not write: written over in place. A failure
// part-way puts the old content back.
Result<void> write_in_place(int dir_fd, const std::string& name, const std::filesystem::path& file,
                            std::string_view bytes) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail_errno();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(file);
  std::string old;
  if (!posix::read_all(fd.get(), old)) return fail_errno();
  auto put = [&](std::string_view content) -> Result<void> {
    if (!posix::write_all(fd.get(), content, 0)) return fail_errno();
    if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) return fail_errno();
    if (::fsync(fd.get()) != 0) return fail_errno();
    return {};
  };
  if (auto written = put(bytes); !written) {
    (void)put(old);
    return written;
  }
  return {};
}

// A file kept as a link (a dotfile manager's, say) is replaced where the link points, as writing
// it in place would; the link itself stays. A broken link is replaced as it stands.
std::filesystem::path file_behind_links(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(file, error)) return file;
  std::filesystem::path target = std::filesystem::canonical(file, error);
  return error ? file : target;
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& given, std::string_view bytes) {
  const std::filesystem::path file = file_behind_links(given);
  const bool behind_link = file != given;
  const std::filesystem::path folder = folder_of(file);
  const std::string file_name = file.filename().string();

  UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return fail_errno();

  // Only a regular file is replaced: a rename over a device or FIFO would put a file in its place.
  // A file we may not write stays as it is, as it would if it were written in place.
  mode_t mode = 0666;
  bool existed = false;
  struct stat existing {};
  if (::fstatat(dir_fd.get(), file_name.c_str(), &existing, 0) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail_errno(EISDIR);
    if (!S_ISREG(existing.st_mode)) return not_a_regular_file(file);
    if (::faccessat(dir_fd.get(), file_name.c_str(), W_OK, AT_EACCESS) != 0)
      return fail_errno();
    mode = existing.st_mode & 07777;
    existed = true;
  } else if (errno != ENOENT) {
    // Without the old mode any mode we chose could widen it.
    return fail_errno();
  }

  remove_dead_temporaries(folder);

  std::string temporary;
  UniqueFd fd, lock;
  Result<void> created;
  bool taken = false;
  int open_error = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_name_for(file_name);
    created = create_locked_temporary(dir_fd.get(), temporary, mode, fd, lock, taken, open_error);
    if (created || !taken) break;
  }
  if (!created) {
    if (behind_link && existed && (open_error == EACCES || open_error == EPERM))
      return write_in_place(dir_fd.get(), file_name, file, bytes);
    return created;
  }

  auto abandon = [&](Failure failure) -> Result<void> {
    ::unlinkat(dir_fd.get(), temporary.c_str(), 0);
    return failure;
  };
  if (!posix::write_all(fd.get(), bytes)) return abandon(fail_errno());
  // The umask may have narrowed the mode of a file that existed before; a failure here leaves
  // it narrower, never wider.
  if (existed) (void)::fchmod(fd.get(), mode);
  if (::fsync(fd.get()) != 0) return abandon(fail_errno());
  if (::close(fd.release()) != 0) return abandon(fail_errno());

  if (::renameat(dir_fd.get(), temporary.c_str(), dir_fd.get(), file_name.c_str()) != 0)
    return abandon(fail_errno());
  // The file is the user's now, not a temporary.
  posix::drop_mark(lock.get());
  // The rename is the commit; a failed flush of the folder after it is still reported.
  if (::fsync(dir_fd.get()) != 0) return fail_errno();
  return {};
}

Result<std::string> read_regular_text_file(const std::filesystem::path& path) {
  // Looked at before it is opened: opening a FIFO waits for a writer, and some devices act on
  // being opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail_errno();
  // It may have been swapped since.
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path);
  std::string content;
  if (!posix::read_all(fd.get(), content)) return fail_errno();
  if (!is_valid_utf8(content)) return fail("the content is not valid UTF-8");
  return content;
}

}  // namespace parvela
