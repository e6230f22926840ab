// Swaps two names with renameat2(RENAME_EXCHANGE), as a sync client or another user with write
// access might while a move runs: over and over until killed, or once with "once".
//   exchange_loop A B [once]
#include <fcntl.h>
#include <cstdio>

#include <cerrno>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: exchange_loop A B [once]\n");
    return 2;
  }
  if (argc == 4 && std::string_view(argv[3]) == "once") {
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) return 0;
    std::fprintf(stderr, "exchange_loop: %s\n", std::strerror(errno));
    return 1;
  }
  // Failures are expected once the move has taken one of the names away: keep trying.
  for (;;) (void)::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
}
