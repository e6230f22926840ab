#include "support/scratch_folder.h"

#include "platform/filesystem.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace parvela::testing {

void leave_killed_copy(const std::filesystem::path& source, const std::filesystem::path& folder) {
#ifdef _WIN32
  auto killed = copy_to_temporary(source, folder);
  ASSERT_TRUE(killed) << killed.error();
  killed->hold = TemporaryHold();
#else
  // A copy whose step fails removes its temporary as its hold goes; only a writer that dies
  // never gets to: the copy is made by a child that ends without running anything more.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto killed = copy_to_temporary(source, folder);
    ::_exit(killed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy failed";
#endif
}

}  // namespace parvela::testing
