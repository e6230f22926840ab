/*
 * Loops one descriptor's write or read until every byte has moved, retrying calls cut short by a
 * signal and giving false with errno from the failed call.
 */
#include "platform/posix/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace parvela::posix {

bool write_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t written = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                                 : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // pwrite leaves the file position alone, so the offset must advance itself.
    if (offset >= 0) offset += written;
  }
  return true;
}

bool read_all(int fd, std::string& content) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A read of zero bytes is the end of the file.
    if (n == 0) return true;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace parvela::posix
