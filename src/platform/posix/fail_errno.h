#pragma once
// The failure of a system call: the system's text for its error number.
#include <cerrno>

#include "platform/filesystem.h"

namespace parvela::posix {

inline Failure fail_errno(int code = errno) { return fail(os_error_text(code)); }

}  // namespace parvela::posix
