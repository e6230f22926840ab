#pragma once
// Whole reads and writes on a file descriptor, going on after short transfers and signals.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace parvela::posix {

// Writes all the bytes, at `offset` when it is not negative; false with errno set on failure.
bool write_all(int fd, std::string_view bytes, off_t offset = -1);

// Appends everything left to read to `content`; false with errno set on failure.
bool read_all(int fd, std::string& content);

}  // namespace parvela::posix
