#pragma once
// File-system primitives of the command set. Every failure carries the system's own description of
// the failed call, e.g. "No such file or directory (os error 2)". Nothing here replaces or merges
// into an existing file or folder: every operation that creates a name fails, or reports the name
// as taken, when something is there already.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace parvela {

// The system's text for an error number of this platform: "{message} (os error {code})".
std::string os_error_text(int code);

// What a path is by itself: links are not followed.
enum class EntryType { file, folder, link, other };

// Metadata of a path, links followed.
struct PathMetadata {
  bool is_folder = false;
  bool is_file = false;
  std::uint64_t size = 0;
};

// Identity of a file system object: equal identities are the same file or folder.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// What tells an entry's state apart from a later one: the time of its last change (of content or
// metadata), its size and the time its content was last modified. A field may be left open
// (`any`) where the system gives nothing reliable.
struct EntryStamp {
  static constexpr std::int64_t any = INT64_MIN;
  static constexpr std::uint64_t any_size = UINT64_MAX;
  std::int64_t changed = any;
  std::uint64_t size = any_size;
  std::int64_t modified = any;
};

// The entries a copy took from its source, the source itself included: the deletion after a
// move removes these and nothing else. Each is known by its identity and its stamp, which tells
// it from a new entry that got the identity of one deleted meanwhile, and a file from the same
// file written since. A file with several names is taken once per name, and is unchanged only
// when it matches every time.
class CopiedEntries {
 public:
  // For a file with more names, whose change time moves as each of them is deleted.
  static constexpr std::int64_t any_change = EntryStamp::any;

  void add(const FileIdentity& identity, const EntryStamp& stamp) { entries_.push_back({identity, stamp}); }
  void add(const FileIdentity& identity, std::int64_t changed) { add(identity, EntryStamp{changed}); }
  // Once every entry is added, before contains().
  void seal() { std::sort(entries_.begin(), entries_.end(), by_identity); }
  bool contains(const FileIdentity& identity, const EntryStamp& now) const {
    auto same = std::equal_range(entries_.begin(), entries_.end(), Entry{identity, {}}, by_identity);
    // A file taken twice (under two names) must match both times: else one copy is stale.
    return same.first != same.second && std::all_of(same.first, same.second, [&](const Entry& e) {
      const EntryStamp& then = e.stamp;
      return (then.changed == EntryStamp::any || then.changed == now.changed) &&
             (then.size == EntryStamp::any_size || then.size == now.size) &&
             (then.modified == EntryStamp::any || then.modified == now.modified);
    });
  }
  bool contains(const FileIdentity& identity, std::int64_t changed) const {
    return contains(identity, EntryStamp{changed});
  }
  // Whether the copy took an entry of this identity, whatever its change time.
  bool has_identity(const FileIdentity& identity) const {
    return std::binary_search(entries_.begin(), entries_.end(), Entry{identity, {}}, by_identity);
  }

 private:
  struct Entry {
    FileIdentity identity;
    EntryStamp stamp;
  };
  static bool by_identity(const Entry& a, const Entry& b) { return a.identity < b.identity; }
  std::vector<Entry> entries_;
};

// The folder that holds `path`: its parent, or "." for a bare name.
inline std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// One entry of a folder: its own name, the folder joined with that name, and its own type as
// listed (links not followed).
struct FolderEntry {
  std::filesystem::path name;
  std::filesystem::path path;
  EntryType type = EntryType::other;
};

// An entry's own name and type, without its full path.
struct FolderEntryName {
  std::filesystem::path name;
  EntryType type = EntryType::other;
};

// An open folder listing. Yields the entries one at a time, never "." and "..".
class FolderListing {
 public:
  struct State;  // per platform
  explicit FolderListing(std::unique_ptr<State> state);
  FolderListing(FolderListing&&) noexcept;
  FolderListing& operator=(FolderListing&&) noexcept;
  ~FolderListing();

  // The next entry; nullopt at the end. A failed step is a failure.
  Result<std::optional<FolderEntry>> next();

  // The same as next() without building the full path, for listings of many entries.
  Result<std::optional<FolderEntryName>> next_name();

 private:
  std::unique_ptr<State> state_;
};

// Creates the folder and every missing parent; an existing folder is success, a file standing in
// the path is a failure.
Result<void> make_folder_tree(const std::filesystem::path& path);

// Metadata with links followed; fails for a missing path, a broken link or no access.
Result<PathMetadata> path_metadata(const std::filesystem::path& path);

// True when path_metadata succeeds and reports a folder; never fails.
bool is_existing_folder(const std::filesystem::path& path);

// The type of the path itself, links not followed.
Result<EntryType> path_own_type(const std::filesystem::path& path);

// Opens a listing of a folder.
Result<FolderListing> list_folder(const std::filesystem::path& folder);

struct TemporaryCopy;

// Marks a temporary as its writer's own for as long as it lives (on POSIX an flock on it), so
// that other processes, another running copy of the program included, leave it alone.
class TemporaryHold {
 public:
  struct State;  // per platform
  TemporaryHold();
  explicit TemporaryHold(std::unique_ptr<State> state);
  TemporaryHold(TemporaryHold&&) noexcept;
  TemporaryHold& operator=(TemporaryHold&&) noexcept;
  ~TemporaryHold();

  // Once the temporary stands under its final name it is the user's: its mark goes.
  void unmark();

 private:
  friend void discard_copy(TemporaryCopy copy);
  std::unique_ptr<State> state_;
};

// A finished copy under a hidden temporary name, held until it is put in place or removed, and
// what it took from its source.
struct TemporaryCopy {
  std::filesystem::path path;
  TemporaryHold hold;
  CopiedEntries copied;
};

// What a copy made for a move must refuse, because the move could not finish it afterwards.
struct CopyRules {
  // A volume mounted inside the tree: its mount point could not be deleted, so the move would end
  // with the volume emptied and a failure.
  bool refuse_mount_points = false;
  // The source is deleted after the copy. Before anything is copied, refuse with the error the
  // deletion would give what it could not delete (a folder the user may not empty, the sticky
  // rule, a read-only mount); and refuse a source that changed while it was copied, so that the
  // copy in place is all of it.
  bool source_deleted_after = false;
};

// Copies a file or (when `source` is a folder, links followed) a whole tree into a new hidden
// name in `folder`, flushed to disk, and gives that name, held. On failure nothing it created is
// left. The tree is walked once, by descriptor, never through a link to a folder: inside it a
// folder is copied as the folder it was listed as, a file as the file, and a link by the regular
// file it points to; anything else is refused naming it. A tree copy never descends into `folder`
// or into anything it made itself, whatever mount or link leads there. Put it in place with
// rename_path.
Result<TemporaryCopy> copy_to_temporary(const std::filesystem::path& source,
                                        const std::filesystem::path& folder,
                                        const CopyRules& rules = {});

// Removes a copy that is not to be put in place, only while its name still holds the very
// temporary held (on POSIX by descriptor, from the folder it was made in, wherever that folder
// stands by now), and lets go of it. Never fails: what stays is swept once its hold is gone.
void discard_copy(TemporaryCopy copy);

// 12 random lower-case hex digits, the part of a temporary's name that tells it from others.
std::string random_tag();

// True for the names the program gives its temporaries: ".parvela-", 12 hex digits and ".part"
// for copies or ".note" for the notes that name a placeholder; and "." + a file's name +
// "." + 12 hex digits + ".tmp" for a file being replaced (".parvela.json.0123456789ab.tmp").
// A name proves nothing by itself: see is_own_temporary.
bool is_temporary_name(const std::filesystem::path& name);

// True when `path` is one of the program's temporaries, its writer alive or not: named like one
// and carrying the mark that the program gives each temporary it makes (on POSIX an extended
// attribute, on Windows an entry in the user's registry). The user's files, whatever their
// names, never carry it; where the file system keeps no mark, nothing is a temporary.
bool is_own_temporary(const std::filesystem::path& path);

// What sweeping one temporary removed: nothing, the temporary, and with a note also the
// placeholder (folder or empty file) it named (by its name in the same folder).
struct SweptTemporary {
  bool removed = false;
  std::filesystem::path placeholder;
};

// Removes the temporary at `path` when it is provably one of ours (is_own_temporary) whose writer
// is gone; a held one, or anything else, stays. Never fails: what cannot be removed is tried
// again next time.
SweptTemporary remove_dead_temporary(const std::filesystem::path& path);

// The same for every entry directly in `folder`: the one sweep of copies, moves, scans and saves.
void remove_dead_temporaries(const std::filesystem::path& folder);

// True when the path itself (links not followed) is where a volume is mounted: its content can
// be moved, the mount point cannot be deleted.
Result<bool> is_mount_point(const std::filesystem::path& path);

// The text of the refusal to move a mounted volume away.
std::string mount_point_refusal(const std::filesystem::path& path);

// Renames a file, folder or link within one volume, never replacing anything: true when renamed,
// false when `to` exists (nothing changed). Fails across volumes.
Result<bool> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's own entries (names made or removed in it) to disk.
Result<void> flush_folder(const std::filesystem::path& folder);

// Deletes one file (or a link, as itself).
Result<void> delete_one_file(const std::filesystem::path& path);

// Deletes a folder and everything in it. Links are deleted as links and never followed, at every
// level; a link given as `path` is not deleted and the call fails.
Result<void> delete_folder_tree(const std::filesystem::path& path);

// Deletes the source of a move after its copy: the entry itself (a link as a link) and, for a
// folder, everything in it, but only what the copy took (same device and inode), never following
// a link. Anything else (added or swapped in since) stays with the folders above it and fails
// the deletion with "Source changed while it was copied: {path}".
Result<void> delete_copied_source(const std::filesystem::path& source, const CopiedEntries& copied);

// Identity of the path, links followed.
Result<FileIdentity> file_identity(const std::filesystem::path& path);

// True when both paths (links followed) are the same file or folder.
Result<bool> same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// True when the existing folder `place` is `folder` itself or lies anywhere below it, decided by
// identities (on POSIX walking up from `place`, on Windows searching `folder`'s tree), never by
// comparing texts.
Result<bool> lies_within(const std::filesystem::path& place, const std::filesystem::path& folder);

// The text of the refusal to copy a folder into itself or below itself.
inline constexpr const char* into_itself_refusal =
    "a folder cannot be put into itself or into a folder inside it";

// A path as text; units that are not valid Unicode become U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);

// A path as text, or nullopt when it is not valid Unicode.
std::optional<std::string> path_to_text_exact(const std::filesystem::path& path);

// A path from UTF-8 text sent by the page.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace parvela
