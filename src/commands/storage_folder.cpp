#include "commands/storage_folder.h"

#include <array>
#include <cerrno>

#include "commands/launching.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace parvela {
namespace fs = std::filesystem;

namespace {

// Unicode White_Space, as UTF-8.
constexpr std::array<std::string_view, 25> white_space = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::size_t white_space_prefix(std::string_view text) {
  for (auto space : white_space)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (auto space : white_space)
    if (text.ends_with(space)) return space.size();
  return 0;
}

// The highest numbered name that unique_destination tries.
constexpr int last_counter = 9999;

// How often a name that another program takes between the probe and the placing is given up for
// the next free one before the move or copy gives up.
constexpr int placing_attempts = 100;

// Puts the finished copy at the first free name for `wanted`; the copy is removed when it cannot
// be placed. It stays held until then, so no other process takes it for abandoned.
Result<fs::path> place_copy(TemporaryCopy copy, const fs::path& wanted) {
  const fs::path temporary = copy.path;
  auto remove_copy = [&] { discard_copy(std::move(copy)); };
  for (int attempt = 0; attempt < placing_attempts; ++attempt) {
    auto destination = unique_destination(wanted);
    if (!destination) {
      remove_copy();
      return fail(std::move(destination).error());
    }
    auto renamed = rename_path(temporary, *destination);
    if (!renamed) {
      remove_copy();
      // The folder may have been moved or swapped meanwhile: say where the copy could not go.
      return fail(std::move(renamed).error() + ": " + path_to_text_lossy(*destination));
    }
    if (*renamed) {
      copy.hold.unmark();
      // The new name must be on disk before anything relies on it, above all a deleted source.
      if (auto flushed = flush_folder(folder_of(*destination)); !flushed)
        return fail(std::move(flushed).error() + ": " + path_to_text_lossy(folder_of(*destination)));
      return *destination;
    }
  }
  remove_copy();
  return fail(os_error_text(EEXIST));
}

Result<void> refuse_copy_into_itself(const fs::path& source, const fs::path& wanted) {
  if (!is_existing_folder(source)) return {};
  auto inside = PARVELA_TRY(lies_within(folder_of(wanted), source));
  if (inside) return fail(into_itself_refusal);
  return {};
}

bool is_separator(fs::path::value_type c) {
#ifdef _WIN32
  return c == L'\\' || c == L'/';
#else
  return c == '/';
#endif
}

}  // namespace

void to_json(Json& json, const StorageEntry& entry) {
  json = Json{{"group", entry.group}, {"name", entry.name}, {"path", entry.path}, {"kind", entry.kind}};
}

std::string trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return std::string(text);
}

Result<fs::path> default_storage_root() {
  auto base = documents_folder();
  if (!base) base = profile_folder();
  if (!base) return fail_with("Could not locate Documents or Home folder: ", base);
  fs::path root = *base / storage_folder_name;
  if (auto made = make_folder_tree(root); !made)
    return fail_with("Could not create Parvela storage folder: ", made);
  return root;
}

std::string path_text_as_meant(std::string_view text, bool folder) {
  std::string trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.size() == text.size()) return trimmed;
  const fs::path whole = path_from_text(text);
  if (folder ? is_existing_folder(whole) : path_own_type(whole).has_value()) return std::string(text);
  return trimmed;
}

Result<fs::path> resolve_storage_root(std::string_view storage_dir) {
  std::string meant = path_text_as_meant(storage_dir, /*folder=*/true);
  if (meant.empty()) return default_storage_root();
  return path_from_text(meant);
}

std::string group_folder_name(std::string_view group_name) {
  std::string name(group_name);
  for (char& c : name) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  name = trim_white_space(name);
  std::string_view dots(name);
  while (dots.starts_with('.')) dots.remove_prefix(1);
  while (dots.ends_with('.')) dots.remove_suffix(1);
  if (dots.empty()) return "General";
  return std::string(dots);
}

fs::path named_entry(const fs::path& source) {
  auto text = source.native();
  for (;;) {
    if (fs::path(text).relative_path().empty()) break;  // a root stays as it is
    if (is_separator(text.back())) {
      text.pop_back();
    } else if (text.size() >= 2 && text.back() == '.' && is_separator(text[text.size() - 2])) {
      text.pop_back();
    } else {
      break;
    }
  }
  return fs::path(std::move(text));
}

fs::path last_name(const fs::path& source) {
  fs::path name;
  for (const auto& part : source) {
    if (part.empty() || part == ".") continue;
    if (part == source.root_name() || part == source.root_directory()) {
      name.clear();
      continue;
    }
    name = part;
  }
#ifdef _WIN32
  // The share of a network path ("\\server\share") is part of its root, not a name. The path
  // class of this library does not see such roots, so the text is read here: leading separators,
  // then server and share ("\\?\UNC\server\share" and "\\?\C:" alike).
  const std::wstring& text = source.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : text.substr(2) + L"\\") {
      if (!separator(c)) {
        part += c;
      } else if (!part.empty()) {
        if (part != L".") parts.push_back(part);
        part.clear();
      }
    }
    std::size_t root_parts = 2;  // server, share
    if (!parts.empty() && (parts[0] == L"?" || parts[0] == L".")) {
      bool unc = parts.size() > 1 && (parts[1] == L"UNC" || parts[1] == L"unc");
      root_parts = unc ? 4 : 2;  // "?", "UNC", server, share; or "?", "C:"
    }
    if (parts.size() <= root_parts) return {};
  }
#endif
  if (name == "..") return {};
  return name;
}

Result<fs::path> unique_destination(const fs::path& wanted) {
  // Free means nothing at all is there, a broken link included: a rename onto it would fail.
  if (!path_own_type(wanted)) return wanted;
  using string_type = fs::path::string_type;
  const string_type name = wanted.filename().native();
  const auto dot = name.rfind(fs::path::value_type('.'));
  string_type stem_native = name;
  std::optional<string_type> extension_native;
  if (dot != string_type::npos && dot != 0) {
    stem_native = name.substr(0, dot);
    extension_native = name.substr(dot + 1);
  }
  std::string stem = path_to_text_exact(fs::path(stem_native)).value_or("item");
  std::optional<std::string> extension;
  if (extension_native) extension = path_to_text_exact(fs::path(*extension_native));
  const fs::path parent = wanted.parent_path();
  const auto numbered = [&](int n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")";
    if (extension) candidate += "." + *extension;
    return candidate;
  };
  for (int n = 2; n <= last_counter; ++n) {
    fs::path path = parent / path_from_text(numbered(n));
    if (!path_own_type(path)) return path;
  }
  return fail("no free name for " + path_to_text_lossy(wanted.filename()) + ": every name up to \"" +
              numbered(last_counter) + "\" is taken");
}

Result<fs::path> move_path(const fs::path& source, const fs::path& wanted) {
  // The mount point would survive the deletion that follows the copy, and the move would end
  // with the volume emptied and a failure.
  if (PARVELA_TRY(is_mount_point(source))) return fail(mount_point_refusal(source));
  const fs::path folder = folder_of(wanted);
  remove_dead_temporaries(folder);
  for (int attempt = 0; attempt < placing_attempts; ++attempt) {
    auto destination = PARVELA_TRY(unique_destination(wanted));
    auto renamed = rename_path(source, destination);
    if (renamed && *renamed) return destination;
    if (!renamed) {
      // Another volume, or anything else a rename cannot do: copy, then delete the source.
      PARVELA_TRY(refuse_copy_into_itself(source, wanted));
      auto temporary = PARVELA_TRY(copy_to_temporary(
          source, folder, CopyRules{.refuse_mount_points = true, .source_deleted_after = true}));
      const CopiedEntries copied = std::move(temporary.copied);
      auto placed = PARVELA_TRY(place_copy(std::move(temporary), wanted));
      // Never delete what is the very file we just put in place.
      if (auto same = same_file(source, placed); same && *same) return placed;
      PARVELA_TRY(delete_copied_source(source, copied));
      return placed;
    }
  }
  return fail(os_error_text(EEXIST));
}

Result<fs::path> copy_path(const fs::path& source, const fs::path& wanted) {
  PARVELA_TRY(refuse_copy_into_itself(source, wanted));
  const fs::path folder = folder_of(wanted);
  remove_dead_temporaries(folder);
  auto temporary = PARVELA_TRY(copy_to_temporary(source, folder));
  return place_copy(std::move(temporary), wanted);
}

Result<std::string> get_default_storage_dir(AppHandle&) {
  auto root = PARVELA_TRY(default_storage_root());
  return path_to_text_lossy(root);
}

Result<std::string> get_desktop_dir(AppHandle&) {
  auto desktop = desktop_folder();
  if (!desktop) {
    auto profile = profile_folder();
    if (!profile) return fail_with("Could not locate Desktop folder: ", profile);
    desktop = *profile / "Desktop";
  }
  if (auto made = make_folder_tree(*desktop); !made)
    return fail_with("Could not create/access Desktop folder: ", made);
  return path_to_text_lossy(*desktop);
}

Result<void> open_storage_folder(std::string storage_dir, AppHandle& app) {
  auto root = PARVELA_TRY(resolve_storage_root(storage_dir));
  if (auto made = make_folder_tree(root); !made)
    return fail_with("Could not create/open storage folder: ", made);
  return launch_target(path_to_text_lossy(root), &app);
}

Result<std::vector<StorageEntry>> scan_storage(std::string storage_dir, AppHandle&) {
  auto root = PARVELA_TRY(resolve_storage_root(storage_dir));
  if (auto made = make_folder_tree(root); !made)
    return fail_with("Could not create/read storage root: ", made);
  auto groups = list_folder(root);
  if (!groups) return fail_with("Could not read storage root: ", groups);
  // One batch per category, joined at the end: a single vector grown entry by entry would copy
  // and fault in its memory over and over for a large storage folder.
  std::vector<std::vector<StorageEntry>> batches;
  std::size_t total = 0;
  for (;;) {
    auto group = groups->next();
    if (!group) return fail_with("Could not read storage group: ", group);
    if (!*group) break;
    // A link to a folder is a category too, listed through the link.
    if (!is_existing_folder((*group)->path)) continue;
    std::string group_name = path_to_text_exact((*group)->name).value_or("General");
    auto items = list_folder((*group)->path);
    if (!items) return fail_with("Could not read storage category " + group_name + ": ", items);
    auto& batch = batches.emplace_back();
    // The category's path as text once; each entry's path is that, a separator and its name.
    const std::string folder_text = path_to_text_lossy((*group)->path) +
                                    static_cast<char>(fs::path::preferred_separator);
    // The program's own temporaries are never entries: a live one is a copy under way, a dead one
    // (its writer killed) is removed once the listing is done. What is merely named like one is
    // the user's and listed.
    std::vector<fs::path> temporaries;
    for (;;) {
      auto item = items->next_name();
      if (!item) return fail_with("Could not read storage item: ", item);
      if (!*item) break;
      if (((*item)->type == EntryType::file || (*item)->type == EntryType::folder) &&
          is_temporary_name((*item)->name) && is_own_temporary((*group)->path / (*item)->name)) {
        temporaries.push_back(std::move((*item)->name));
        continue;
      }
      auto name = path_to_text_exact((*item)->name);
      batch.push_back(StorageEntry{
          group_name,
          name ? *name : "Item",
          folder_text + (name ? *name : path_to_text_lossy((*item)->name)),
          (*item)->type == EntryType::folder ? "folder" : "file",
      });
    }
    for (const auto& temporary : temporaries) {
      auto swept = remove_dead_temporary((*group)->path / temporary);
      if (swept.placeholder.empty()) continue;
      // The empty placeholder of a killed move, listed before its note was found.
      const std::string placeholder = path_to_text_lossy(swept.placeholder);
      std::erase_if(batch, [&](const StorageEntry& entry) { return entry.path == folder_text + placeholder; });
    }
    total += batch.size();
  }
  std::vector<StorageEntry> entries;
  entries.reserve(total);
  for (auto& batch : batches)
    for (auto& entry : batch) entries.push_back(std::move(entry));
  return entries;
}

Result<std::string> move_to_storage(std::string source, std::string storage_dir,
                                    std::string group_name, AppHandle&) {
  const std::string source_text = path_text_as_meant(source);
  const fs::path source_path = named_entry(path_from_text(source_text));
  if (!path_metadata(source_path)) return fail("Dropped path no longer exists: " + source_text);
  auto root = PARVELA_TRY(resolve_storage_root(storage_dir));
  if (auto made = make_folder_tree(root); !made)
    return fail_with("Could not create storage root: ", made);
  fs::path group_folder = root / path_from_text(group_folder_name(group_name));
  if (auto made = make_folder_tree(group_folder); !made)
    return fail_with("Could not create group storage folder: ", made);
  fs::path name = last_name(source_path);
  if (name.empty()) return fail("Source path has no file/folder name");
  auto moved = move_path(source_path, group_folder / name);
  if (!moved) return fail_with("Could not move into Parvela storage: ", moved);
  return path_to_text_lossy(*moved);
}

namespace {

// The common steps of copy_to_folder and move_out_of_storage: the checked source and the wanted
// target in the created destination folder.
struct OutOfStorage {
  fs::path source;
  fs::path wanted;
};

Result<OutOfStorage> prepare_out_of_storage(const std::string& source, const std::string& destination_dir) {
  const std::string source_text = path_text_as_meant(source);
  const fs::path source_path = named_entry(path_from_text(source_text));
  if (!path_metadata(source_path)) return fail("Source path does not exist: " + source_text);
  const fs::path destination = path_from_text(path_text_as_meant(destination_dir, /*folder=*/true));
  if (auto made = make_folder_tree(destination); !made)
    return fail_with("Could not create destination folder: ", made);
  fs::path name = last_name(source_path);
  if (name.empty()) return fail("Source path has no file/folder name");
  return OutOfStorage{source_path, destination / name};
}

}  // namespace

Result<std::string> copy_to_folder(std::string source, std::string destination_dir) {
  auto job = PARVELA_TRY(prepare_out_of_storage(source, destination_dir));
  auto copied = copy_path(job.source, job.wanted);
  if (!copied) return fail_with("Could not copy item out of Parvela storage: ", copied);
  return path_to_text_lossy(*copied);
}

Result<std::string> move_out_of_storage(std::string source, std::string destination_dir) {
  auto job = PARVELA_TRY(prepare_out_of_storage(source, destination_dir));
  auto moved = move_path(job.source, job.wanted);
  if (!moved) return fail_with("Could not move item out of Parvela storage: ", moved);
  return path_to_text_lossy(*moved);
}

}  // namespace parvela
