// The program's own temporaries as every system names and sweeps them.
#include "platform/filesystem.h"

#include <vector>

namespace parvela {

bool is_temporary_name(const std::filesystem::path& name) {
  const auto& text = name.native();
  using char_type = std::filesystem::path::value_type;
  auto matches = [&](std::size_t at, const char* word) {
    for (std::size_t i = 0; word[i] != '\0'; ++i)
      if (at + i >= text.size() || text[at + i] != static_cast<char_type>(word[i])) return false;
    return true;
  };
  // ".parvela-" (9), 12 hex digits, ".part" or ".note" (5).
  if (text.size() != 26 || !matches(0, ".parvela-")) return false;
  for (std::size_t i = 9; i < 21; ++i) {
    char_type c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return matches(21, ".part") || matches(21, ".note");
}

void remove_dead_temporaries(const std::filesystem::path& folder) {
  auto listing = list_folder(folder);
  if (!listing) return;
  // Gathered first: removing while listing may make the listing skip names.
  std::vector<std::filesystem::path> found;
  for (;;) {
    auto entry = listing->next_name();
    if (!entry || !*entry) break;
    if (is_temporary_name((*entry)->name)) found.push_back(folder / (*entry)->name);
  }
  for (const auto& path : found) (void)remove_dead_temporary(path);
}

std::string mount_point_refusal(const std::filesystem::path& path) {
  return "the root of a mounted volume cannot be moved away, only what it holds: " +
         path_to_text_lossy(path);
}

}  // namespace parvela
