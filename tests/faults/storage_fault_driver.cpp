// Runs one storage command with its arguments from the command line, for the fault scripts:
//   storage_fault_driver move_to_storage SOURCE STORAGE_DIR GROUP
//   storage_fault_driver move_out_of_storage|copy_to_folder SOURCE DESTINATION
//   storage_fault_driver scan_storage STORAGE_DIR
// Prints "ok<TAB>answer" or "error<TAB>text" on one line; exit status 0 or 1 (2 for bad usage).
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/storage_folder.h"
#include "support/command_env.h"

namespace {

// writev, not write: the scripts inject faults into write(2), and those must hit the command only.
int report(bool ok, const std::string& text) {
  std::string line = std::string(ok ? "ok\t" : "error\t") + text + "\n";
  iovec piece{line.data(), line.size()};
  while (::writev(STDOUT_FILENO, &piece, 1) < 0) {
  }
  return ok ? 0 : 1;
}

template <class T>
int answer(const parvela::Result<T>& result) {
  if (!result) return report(false, result.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return report(true, *result);
  } else {
    return report(true, parvela::Json(*result).dump());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  parvela::testing::FakeApp app;
  if (args.size() == 4 && args[0] == "move_to_storage")
    return answer(parvela::move_to_storage(args[1], args[2], args[3], app));
  if (args.size() == 3 && args[0] == "move_out_of_storage")
    return answer(parvela::move_out_of_storage(args[1], args[2]));
  if (args.size() == 3 && args[0] == "copy_to_folder")
    return answer(parvela::copy_to_folder(args[1], args[2]));
  if (args.size() == 2 && args[0] == "scan_storage")
    return answer(parvela::scan_storage(args[1], app));
  report(false, "usage: storage_fault_driver COMMAND ARGUMENTS...");
  return 2;
}
