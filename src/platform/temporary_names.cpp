// The program's own temporaries as every system names and sweeps them.
#include "platform/filesystem.h"

#include <random>
#include <vector>

namespace parvela {

std::string random_tag() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device device;
  std::string tag;
  for (int i = 0; i < 12; ++i) tag += hex[device() & 15];
  return tag;
}

bool is_temporary_name(const std::filesystem::path& name) {
  const auto& text = name.native();
  using char_type = std::filesystem::path::value_type;
  auto matches = [&](std::size_t at, const char* word) {
    for (std::size_t i = 0; word[i] != '\0'; ++i)
      if (at + i >= text.size() || text[at + i] != static_cast<char_type>(word[i])) return false;
    return true;
  };
  auto tag_at = [&](std::size_t at) {
    if (at + 12 > text.size()) return false;
    for (std::size_t i = at; i < at + 12; ++i) {
      char_type c = text[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  };
  // ".parvela-" (9), the tag (12), ".part" or ".note" (5).
  if (text.size() == 26 && matches(0, ".parvela-") && tag_at(9))
    return matches(21, ".part") || matches(21, ".note");
  // ".", a file's name, ".", the tag, ".tmp" (4).
  if (text.size() < 1 + 1 + 1 + 12 + 4 || !matches(0, ".")) return false;
  const std::size_t tag = text.size() - 4 - 12;
  return matches(tag - 1, ".") && tag_at(tag) && matches(text.size() - 4, ".tmp");
}

void remove_dead_temporaries(const std::filesystem::path& folder) {
  auto listing = list_folder(folder);
  if (!listing) return;
  // Gathered first: removing while listing may make the listing skip names. Each candidate is
  // then proved ours, or left alone, by remove_dead_temporary.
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
