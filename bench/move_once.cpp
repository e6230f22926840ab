// Moves SOURCE into the folder DESTINATION with move_out_of_storage, for cross_volume_move.sh.
#include <cstdio>

#include "commands/storage_folder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: parvela-bench-move SOURCE DESTINATION\n");
    return 2;
  }
  auto moved = parvela::move_out_of_storage(argv[1], argv[2]);
  if (!moved) {
    std::fprintf(stderr, "%s\n", moved.error().c_str());
    return 1;
  }
  std::printf("%s\n", moved->c_str());
  return 0;
}
