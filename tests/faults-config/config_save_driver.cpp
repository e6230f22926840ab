// Saves argv[1] as the configuration, in the real environment, and nothing else, so that a fault
// injected into its system calls lands in the save. Exit 0 when saved, 1 with the text on stderr.
// With --load instead, writes the loaded text to stdout.
#include <cstdio>
#include <string>

#include "commands/config_store.h"
#include "support/command_env.h"

int main(int argc, char** argv) {
  parvela::testing::FakeApp app;
  if (argc == 2 && std::string(argv[1]) == "--load") {
    auto loaded = parvela::load_config(app);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 1;
    }
    std::fwrite(loaded->data(), 1, loaded->size(), stdout);
    return 0;
  }
  if (argc != 2) return 2;
  auto saved = parvela::save_config(app, argv[1]);
  if (saved) return 0;
  std::fprintf(stderr, "%s\n", saved.error().c_str());
  return 1;
}
