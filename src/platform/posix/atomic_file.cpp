#include "platform/atomic_file.h"
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace parvela {

namespace {

Failure errno_failure() { return fail(os_error_text(errno)); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing can report a late write error; the caller must see it.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

constexpr std::string_view temporary_suffix = ".tmp";

std::string temporary_prefix(std::string_view file_name) {
  return "." + std::string(file_name) + ".";
}

std::string random_tag() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device device;
  std::string tag;
  for (int i = 0; i < 12; ++i) tag += hex[device() & 15];
  return tag;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void remove_stale_temporaries(int dir_fd, std::string_view file_name) {
  int listing_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (is_replacement_temporary(file_name, entry->d_name))
      ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// `created` tells the caller whether a file now stands under `name` that it must remove on failure;
// `open_error` is the errno of a failed create.
Result<void> write_temporary(int dir_fd, const std::string& name, std::string_view bytes,
                             mode_t mode, bool& created, int& open_error) {
  created = false;
  open_error = 0;
  Fd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    open_error = errno;
    return fail(os_error_text(open_error));
  }
  created = true;
  PARVELA_TRY(write_all(fd.get(), bytes));
  if (::fsync(fd.get()) != 0) return errno_failure();
  if (fd.close() != 0) return errno_failure();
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

bool is_replacement_temporary(std::string_view file_name, std::string_view name) {
  std::string prefix = temporary_prefix(file_name);
  return name.size() > prefix.size() + temporary_suffix.size() && name.starts_with(prefix) &&
         name.ends_with(temporary_suffix);
}

Result<void> replace_file_atomically(const std::filesystem::path& given, std::string_view bytes) {
  const std::filesystem::path file = file_behind_links(given);
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::string file_name = file.filename().string();

  Fd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return errno_failure();

  // A file we may not write stays as it is, as it would if it were written in place.
  mode_t mode = 0666;
  struct stat existing {};
  if (::fstatat(dir_fd.get(), file_name.c_str(), &existing, 0) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(os_error_text(EISDIR));
    if (S_ISREG(existing.st_mode)) {
      if (::faccessat(dir_fd.get(), file_name.c_str(), W_OK, AT_EACCESS) != 0)
        return errno_failure();
      mode = existing.st_mode & 07777;
    }
  }

  remove_stale_temporaries(dir_fd.get(), file_name);

  std::string temporary;
  Result<void> written;
  bool created = false;
  int open_error = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_prefix(file_name) + random_tag() + std::string(temporary_suffix);
    written = write_temporary(dir_fd.get(), temporary, bytes, mode, created, open_error);
    if (written || open_error != EEXIST) break;
  }
  if (!written) {
    if (created) ::unlinkat(dir_fd.get(), temporary.c_str(), 0);
    return written;
  }
  // The umask may have narrowed the mode of a file that existed before.
  if (mode != 0666) ::fchmodat(dir_fd.get(), temporary.c_str(), mode, 0);

  if (::renameat(dir_fd.get(), temporary.c_str(), dir_fd.get(), file_name.c_str()) != 0) {
    Failure failure = errno_failure();
    ::unlinkat(dir_fd.get(), temporary.c_str(), 0);
    return failure;
  }
  // The rename is the commit; a failed flush of the folder after it is still reported.
  if (::fsync(dir_fd.get()) != 0) return errno_failure();
  return {};
}

}  // namespace parvela
