// Makes or reads a chain of folders "d" deeper than any path the system takes, by descriptor, for
// the fault scripts (the shell's own tools go by path):
//   deep_tree make TOP DEPTH     TOP/d/d/.../d/bottom.txt holding "bottom DEPTH"
//   deep_tree check TOP DEPTH    exit 0 when exactly that chain and file are there
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what, int level) {
  std::fprintf(stderr, "deep_tree: %s at level %d: %s\n", what, level, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: deep_tree make|check TOP DEPTH\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int depth = std::atoi(argv[3]);
  const std::string bottom = "bottom " + std::to_string(depth) + "\n";
  if (mode == "make" && ::mkdir(argv[2], 0755) != 0) return fail("mkdir", 0);
  int dir = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return fail("open", 0);
  for (int level = 1; level <= depth; ++level) {
    if (mode == "make" && ::mkdirat(dir, "d", 0755) != 0) return fail("mkdir", level);
    int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail("open", level);
    ::close(dir);
    dir = next;
  }
  if (mode == "make") {
    int file = ::openat(dir, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || ::write(file, bottom.data(), bottom.size()) != static_cast<ssize_t>(bottom.size()))
      return fail("write", depth);
    return ::close(file) == 0 ? 0 : fail("close", depth);
  }
  // Nothing deeper, and the file whole.
  if (::faccessat(dir, "d", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    std::fprintf(stderr, "deep_tree: deeper than %d\n", depth);
    return 1;
  }
  int file = ::openat(dir, "bottom.txt", O_RDONLY | O_CLOEXEC);
  if (file < 0) return fail("open bottom.txt", depth);
  char content[64] = {};
  ssize_t n = ::read(file, content, sizeof content);
  if (n != static_cast<ssize_t>(bottom.size()) || bottom.compare(0, bottom.size(), content, n) != 0) {
    std::fprintf(stderr, "deep_tree: bottom.txt differs\n");
    return 1;
  }
  return 0;
}
