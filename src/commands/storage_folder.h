#pragma once
// The storage folder: one root, one sub-folder per category, the stored files and folders in
// them. The command bodies work out their folders afresh on every call and keep nothing.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "platform/result.h"

namespace parvela {

// One stored entry found by scan_storage; on the wire the members stand in this order.
struct StorageEntry {
  std::string group;
  std::string name;
  std::string path;
  std::string kind;  // "folder" for a real folder, "file" for everything else, links included
  bool operator==(const StorageEntry&) const = default;
};

void to_json(Json& json, const StorageEntry& entry);

// Name of the default storage root, in Documents (or the profile folder).
inline constexpr const char* storage_folder_name = "Parvela_Storage";

// Commands.
Result<std::string> get_default_storage_dir(AppHandle& app);
Result<std::string> get_desktop_dir(AppHandle& app);
Result<void> open_storage_folder(std::string storage_dir, AppHandle& app);
Result<std::vector<StorageEntry>> scan_storage(std::string storage_dir, AppHandle& app);
Result<std::string> move_to_storage(std::string source, std::string storage_dir,
                                    std::string group_name, AppHandle& app);
Result<std::string> copy_to_folder(std::string source, std::string destination_dir);
Result<std::string> move_out_of_storage(std::string source, std::string destination_dir);

// Shared routines.

// Text without Unicode White_Space at either end.
std::string trim_white_space(std::string_view text);

// The path that a path text from the page names. A name may begin or end in white space, so the
// text as it stands is taken when it names an existing entry (for `folder`, an existing folder);
// otherwise the text without white space at either end, so that stray blanks around a typed or
// pasted path still work. A blank text stays blank.
std::string path_text_as_meant(std::string_view text, bool folder = false);

// A blank text is the default root (created); any other text is the path as it stands when that
// is an existing folder, else as trimmed.
Result<std::filesystem::path> resolve_storage_root(std::string_view storage_dir);

// Documents (else the profile folder) joined with "Parvela_Storage", created.
Result<std::filesystem::path> default_storage_root();

// A non-empty folder name made from a category name.
std::string group_folder_name(std::string_view group_name);

// The entry a source text names: the same path without separators and "." parts at its end, so
// that "dir/", "dir/." and "link/" name "dir" and the link itself, never a folder's content
// through them. A root stays as it is.
std::filesystem::path named_entry(const std::filesystem::path& source);

// The source's last name, or an empty path when it has none (a root, "..").
std::filesystem::path last_name(const std::filesystem::path& source);

// A path under the wanted path's parent where nothing exists: the wanted path itself, else
// "{stem} ({n}).{ext}" for the first free n from 2 to 9999. Fails when all are taken.
Result<std::filesystem::path> unique_destination(const std::filesystem::path& wanted);

// Moves a file, folder or link to the first free name for `wanted` (unique_destination): a
// no-replace rename, else a complete copy, put in place without replacing anything, then the
// deletion of the source. When the free name is taken in between, the next one is used; the
// answer is where the item now is. A folder is never copied into itself or below itself.
Result<std::filesystem::path> move_path(const std::filesystem::path& source,
                                        const std::filesystem::path& wanted);

// Copies a file or folder to the first free name for `wanted` in the same way.
Result<std::filesystem::path> copy_path(const std::filesystem::path& source,
                                        const std::filesystem::path& wanted);

}  // namespace parvela
