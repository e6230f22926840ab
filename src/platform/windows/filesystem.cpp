// File-system primitives on Win32. Paths are UTF-16 inside and reach the system in their long
// form ("\\?\C:\..."). Nothing here replaces an existing name: MoveFileExW runs without
// MOVEFILE_REPLACE_EXISTING, CopyFileExW with COPY_FILE_FAIL_IF_EXISTS, new files with CREATE_NEW.
// A folder is an entry with the directory attribute that is not a name-surrogate reparse point;
// junctions and symbolic links are never descended into or followed when deleting.
#include "platform/filesystem.h"

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "platform/windows/temporary_mark.h"
#include "platform/windows/win_util.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L  // "An operation is not supported on a directory."
#endif

namespace parvela {
namespace fs = std::filesystem;
using win::fail_code;
using win::fail_last;
using win::Handle;
using win::system_path;

std::string os_error_text(int code) { return win::error_text(static_cast<DWORD>(code)); }

namespace {

EntryType type_of(DWORD attributes, DWORD reparse_tag) {
  if (win::is_link(attributes, reparse_tag)) return EntryType::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::other;
  return EntryType::file;
}

struct OwnAttributes {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};

// Attributes of the path itself, links not followed.
Result<OwnAttributes> own_attributes(const fs::path& path) {
  Handle h = win::open_for_attributes(path, true);
  if (!h) return fail_last();
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return fail_last();
  return OwnAttributes{info.FileAttributes, info.ReparseTag};
}

std::wstring search_pattern(const fs::path& folder) {
  std::wstring pattern = system_path(folder);
  if (pattern.empty()) pattern = L".";
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  return pattern + L'*';
}

bool is_dot_or_dot_dot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// Read-only files cannot be deleted as they stand; the user asked for the deletion, so the
// attribute goes first, and comes back when the deletion fails all the same.
Result<void> delete_file_clearing_read_only(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return {};
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return fail_code(code);
  if (!SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return fail_code(code);
  if (DeleteFileW(path.c_str())) return {};
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  return fail_code(code);
}

Result<void> remove_directory_clearing_read_only(const std::wstring& path) {
  if (RemoveDirectoryW(path.c_str())) return {};
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return fail_code(code);
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (RemoveDirectoryW(path.c_str())) return {};
  code = GetLastError();
  SetFileAttributesW(path.c_str(), attributes);
  return fail_code(code);
}

// Removes everything inside `folder` (in system form). The folder is held open without delete
// sharing meanwhile, so it cannot be renamed away and replaced by a link while we work in it.
Result<void> remove_folder_content(const std::wstring& folder) {
  Handle held(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!held) return fail_last();
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &info, sizeof info)) return fail_last();
  if (win::is_link(info.FileAttributes, info.ReparseTag) || !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail_code(ERROR_DIRECTORY);

  // Names are gathered first: removing entries while the search runs may skip some.
  struct Entry {
    std::wstring name;
    DWORD attributes;
    DWORD tag;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return fail_code(code);
  } else {
    do {
      if (is_dot_or_dot_dot(data.cFileName)) continue;
      entries.push_back({data.cFileName, data.dwFileAttributes, data.dwReserved0});
    } while (FindNextFileW(search, &data));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return fail_code(code);
  }

  for (const auto& entry : entries) {
    std::wstring path = folder + L"\\" + entry.name;
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!win::is_link(entry.attributes, entry.tag)) PARVELA_TRY(remove_folder_content(path));
      // A junction or folder link goes as itself; RemoveDirectoryW never follows it.
      PARVELA_TRY(remove_directory_clearing_read_only(path));
    } else {
      PARVELA_TRY(delete_file_clearing_read_only(path));
    }
  }
  return {};
}

// Copies the times and attributes of one folder onto another.
void copy_folder_attributes(const fs::path& from, const fs::path& to) {
  Handle source = win::open_for_attributes(from, false);
  Handle target(CreateFileW(system_path(to).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_BASIC_INFO info{};
  if (source && target && GetFileInformationByHandleEx(source.get(), FileBasicInfo, &info, sizeof info)) {
    info.FileAttributes &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_COMPRESSED |
                             FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE);
    SetFileInformationByHandle(target.get(), FileBasicInfo, &info, sizeof info);
  }
}

// Flushes a file that may carry the read-only attribute (the copy takes it from the source).
Result<void> flush_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (read_only) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD code = ERROR_SUCCESS;
  if (!h || !FlushFileBuffers(h.get())) code = GetLastError();
  h.reset();
  if (read_only) SetFileAttributesW(path.c_str(), attributes);
  if (code != ERROR_SUCCESS) return fail_code(code);
  return {};
}

Result<std::uint64_t> size_of(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return fail_last();
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Copies one file's content (links followed), attributes and times to the new name `to`. A failed
// copy leaves nothing under `to`. Sets *name_taken when `to` existed already.
Result<void> copy_file_to_new_name(const fs::path& from, const fs::path& to, bool flush,
                                   bool* name_taken = nullptr) {
  std::wstring source = system_path(from);
  std::wstring target = system_path(to);
  auto metadata = PARVELA_TRY(path_metadata(from));
  if (metadata.is_folder) return fail_code(ERROR_DIRECTORY_NOT_SUPPORTED);
  if (!CopyFileExW(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      if (name_taken) *name_taken = true;
      return fail_code(code);
    }
    // The name was free (the copy refuses to replace), so whatever stands there now is ours.
    DeleteFileW(target.c_str());
    return fail_code(code);
  }
  auto abandon = [&](Failure failure) {
    (void)delete_file_clearing_read_only(target);
    return failure;
  };
  // A short copy is never passed off as the file: the source changed or was cut short.
  auto copied = size_of(target);
  if (!copied) return abandon(fail(copied.error()));
  if (*copied != metadata.size) return abandon(fail("Source changed while it was copied: " + path_to_text_lossy(from)));
  if (flush) {
    auto flushed = flush_file(target);
    if (!flushed) return abandon(fail(flushed.error()));
  }
  return {};
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Failure changed_while_copied(const fs::path& path) {
  return fail("Source changed while it was copied: " + path_to_text_lossy(path));
}

// An entry opened by a handle, with what tells it from any other: its identity, the time of its
// last change (content or metadata), its size and last write, and its number of names.
struct OpenEntry {
  Handle handle;
  FileIdentity identity;
  std::int64_t changed = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  DWORD names = 1;
  bool is_folder() const {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !win::is_link(attributes, reparse_tag);
  }
};

// Opens `path` itself (a link as the link, unless `follow`) and reads what tells it apart.
Result<OpenEntry> open_entry(const fs::path& path, DWORD access, DWORD share, bool follow = false) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(CreateFileW(system_path(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h) return fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandle(h.get(), &info) ||
      !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
    return fail_last();
  return OpenEntry{std::move(h),
                   identity_of(info),
                   basic.ChangeTime.QuadPart,
                   (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   basic.LastWriteTime.QuadPart,
                   tag.FileAttributes,
                   tag.ReparseTag,
                   info.nNumberOfLinks};
}

EntryStamp stamp_of(const OpenEntry& entry) {
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryStamp{entry.changed};
  return EntryStamp{entry.changed, entry.size, entry.written};
}

// A file with more names has its change time moved as each of its names is deleted: its size
// and last write still tell a rewrite.
void record(CopiedEntries& copied, const OpenEntry& entry) {
  EntryStamp stamp = stamp_of(entry);
  if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && entry.names > 1) stamp.changed = EntryStamp::any;
  copied.add(entry.identity, stamp);
}

bool was_copied(const CopiedEntries& copied, const OpenEntry& entry) {
  return copied.contains(entry.identity, stamp_of(entry));
}

// The names in the folder open as `folder` (with FILE_LIST_DIRECTORY), read through that handle:
// whatever its path names meanwhile, these are its own.
Result<std::vector<std::wstring>> names_in_open_folder(HANDLE folder) {
  std::vector<std::wstring> names;
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the records
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), size)) {
      DWORD code = GetLastError();
      // A folder without even "." and ".." answers "not found" at once: it is empty.
      if (code == ERROR_NO_MORE_FILES || (code == ERROR_FILE_NOT_FOUND && kind == FileFullDirectoryRestartInfo))
        return names;
      return fail_code(code);
    }
    kind = FileFullDirectoryInfo;
    auto* record = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (entry->NextEntryOffset == 0) break;
      record += entry->NextEntryOffset;
    }
  }
}

// Deletes the entry through its own handle (DELETE access), so that only that very file or
// folder goes, whatever its name holds by then. A folder must be empty. A read-only entry loses
// the attribute first and gets it back when the deletion fails all the same.
Result<void> delete_through_handle(const OpenEntry& entry) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(entry.handle.get(), FileDispositionInfo, &disposition, sizeof disposition))
    return {};
  DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED || !(entry.attributes & FILE_ATTRIBUTE_READONLY)) return fail_code(code);
  constexpr DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  auto set_attributes = [&](DWORD attributes) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(entry.handle.get(), FileBasicInfo, &basic, sizeof basic);
  };
  const DWORD attributes = entry.attributes & settable;
  if (!set_attributes(attributes & ~FILE_ATTRIBUTE_READONLY)) return fail_code(code);
  if (SetFileInformationByHandle(entry.handle.get(), FileDispositionInfo, &disposition, sizeof disposition))
    return {};
  code = GetLastError();
  set_attributes(attributes);
  return fail_code(code);
}

// Goes through the source of a move as far as its copy took it: the entry at `path` and, for a
// folder (never a link), everything in it must be what the copy recorded, unchanged since. With
// `remove` each is then deleted through its own handle, the content of a folder before the
// folder. Anything else ends the walk with the refusal naming it, and stays, with every folder
// above it. A handle held without delete sharing keeps each entry from being renamed or deleted
// by others while the walk is at it.
Result<void> walk_copied_content(const fs::path& path, const CopiedEntries& copied,
                                 const FileIdentity& folder, bool remove = false);

Result<void> walk_copied(const fs::path& path, const CopiedEntries& copied, bool remove) {
  const DWORD access = FILE_READ_ATTRIBUTES | (remove ? DELETE | FILE_WRITE_ATTRIBUTES : 0);
  auto entry = PARVELA_TRY(open_entry(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!was_copied(copied, entry)) {
    // A folder copied and changed since: what changed inside it is the more telling name.
    if (entry.is_folder() && copied.has_identity(entry.identity)) {
      entry.handle.reset();
      PARVELA_TRY(walk_copied_content(path, copied, entry.identity));
    }
    return changed_while_copied(path);
  }
  if (entry.is_folder()) {
    PARVELA_TRY(walk_copied_content(path, copied, entry.identity, remove));
  }
  if (!remove) return {};
  return delete_through_handle(entry);
}

// walk_copied for everything in the folder at `path`, which must be of identity `folder`.
Result<void> walk_copied_content(const fs::path& path, const CopiedEntries& copied,
                                 const FileIdentity& folder, bool remove) {
  // Listing needs read access, which a file would not need to be deleted: a handle of its own,
  // proven to be the same folder.
  auto listing = PARVELA_TRY(open_entry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (listing.identity != folder) return changed_while_copied(path);
  auto names = PARVELA_TRY(names_in_open_folder(listing.handle.get()));
  listing.handle.reset();
  for (const auto& name : names) PARVELA_TRY(walk_copied(path / name, copied, remove));
  return {};
}

// A folder of a tree that a walk works in, opened by its path and held without delete sharing, so
// that it cannot be renamed away or replaced by a link while the walk is inside it. Inside the
// tree the path itself is opened, never what a link or junction there points to: an entry that
// was listed as a folder and is something else now is refused. Only the top of the tree (the
// source the user named) is opened through links.
using HeldFolder = OpenEntry;

Result<HeldFolder> hold_tree_folder(const fs::path& path, bool top) {
  auto held = PARVELA_TRY(open_entry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, top));
  if (!(held.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail_code(ERROR_DIRECTORY);
  if (!top && !held.is_folder()) return changed_while_copied(path);
  return held;
}

// True when a folder of identity `wanted` is the tree at `top` or lies anywhere in it, found by
// walking the tree's folders by their identities (never through a link).
Result<bool> tree_holds(const fs::path& folder, const FileIdentity& wanted, bool top) {
  auto held = PARVELA_TRY(hold_tree_folder(folder, top));
  if (held.identity == wanted) return true;
  auto listing = PARVELA_TRY(list_folder(folder));
  for (;;) {
    auto entry = PARVELA_TRY(listing.next());
    if (!entry) return false;
    if (entry->type == EntryType::folder && PARVELA_TRY(tree_holds(entry->path, wanted, false))) return true;
  }
}

// Copies the content of folder `from` into the existing, empty folder `to`; the folder's own
// attributes and times come last, so a read-only source still gets a copy that fills. Never
// descends into a folder of `never_into` (the destination, the copy itself), however it is
// reached, and never follows a link that took the place of a listed file or folder.
Result<void> copy_tree_into(const fs::path& from, const fs::path& to, bool flush,
                            const std::vector<FileIdentity>& never_into, CopiedEntries* copied,
                            bool top = true) {
  auto held = PARVELA_TRY(hold_tree_folder(from, top));
  for (const auto& never : never_into)
    if (held.identity == never) return fail(into_itself_refusal);
  if (copied != nullptr && !top) record(*copied, held);
  auto listing = PARVELA_TRY(list_folder(from));
  for (;;) {
    auto entry = PARVELA_TRY(listing.next());
    if (!entry) break;
    fs::path target = to / entry->name;
    if (entry->type == EntryType::folder) {
      if (!CreateDirectoryW(system_path(target).c_str(), nullptr)) return fail_last();
      PARVELA_TRY(copy_tree_into(entry->path, target, flush, never_into, copied, false));
      continue;
    }
    // A listed file is held as itself while it is copied, writers shut out: no link can take its
    // name and no write can come between what is recorded of it and what is copied. Links as
    // listed go to the file copy, which follows them.
    std::optional<OpenEntry> pinned;
    if (entry->type == EntryType::file) {
      pinned = PARVELA_TRY(open_entry(entry->path, GENERIC_READ, FILE_SHARE_READ));
      const DWORD attributes = pinned->attributes;
      if (win::is_link(attributes, pinned->reparse_tag) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return changed_while_copied(entry->path);
    } else if (copied != nullptr) {
      pinned = PARVELA_TRY(open_entry(entry->path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
    }
    if (copied != nullptr) record(*copied, *pinned);
    PARVELA_TRY(copy_file_to_new_name(entry->path, target, flush));
  }
  copy_folder_attributes(from, to);
  return {};
}

std::wstring temporary_name() { return L".parvela-" + win::widen(random_tag()) + L".part"; }

// A copy's temporary is hidden while it is one (a leading dot hides nothing in Explorer); the
// ones we hid are shown again when rename_path puts them in place. A source that was hidden
// itself keeps its attribute.
std::mutex hidden_temporaries_lock;
std::set<std::wstring> hidden_temporaries;

void hide_temporary(const std::wstring& path, DWORD source_attributes) {
  if (source_attributes & FILE_ATTRIBUTE_HIDDEN) return;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
    return;
  std::lock_guard guard(hidden_temporaries_lock);
  hidden_temporaries.insert(path);
}

// After `temporary` was renamed to `placed`.
void show_placed_temporary(const std::wstring& temporary, const std::wstring& placed) {
  {
    std::lock_guard guard(hidden_temporaries_lock);
    if (hidden_temporaries.erase(temporary) == 0) return;
  }
  DWORD attributes = GetFileAttributesW(placed.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(placed.c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
}

// Removes a half-finished copy of ours, read-only entries included.
void remove_own_tree(const fs::path& tree) {
  std::wstring path = system_path(tree);
  if (remove_folder_content(path)) (void)remove_directory_clearing_read_only(path);
}

}  // namespace

// An open handle that shares everything, so the rename into place and the removal work through
// it, while the exclusive open of a sweeper fails as long as it is open.
struct TemporaryHold::State {
  Handle handle;
  std::wstring mark;
};

TemporaryHold::TemporaryHold() = default;
TemporaryHold::TemporaryHold(std::unique_ptr<State> state) : state_(std::move(state)) {}
TemporaryHold::TemporaryHold(TemporaryHold&&) noexcept = default;
TemporaryHold& TemporaryHold::operator=(TemporaryHold&&) noexcept = default;
TemporaryHold::~TemporaryHold() = default;

void TemporaryHold::unmark() {
  if (state_ && !state_->mark.empty()) win::drop_mark(std::exchange(state_->mark, std::wstring()));
}

void discard_copy(TemporaryCopy copy) {
  TemporaryHold::State* held = copy.hold.state_.get();
  if (held == nullptr) return;
  BY_HANDLE_FILE_INFORMATION info;
  auto named = file_identity(copy.path);
  if (GetFileInformationByHandle(held->handle.get(), &info) && named && *named == identity_of(info)) {
    const std::wstring path = system_path(copy.path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      remove_own_tree(copy.path);
    else
      (void)delete_file_clearing_read_only(path);
    // What could not be removed keeps its mark, for the sweep once the hold is gone.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  }
  // Gone, or the name holds what is not ours: the mark must not name it.
  copy.hold.unmark();
}

struct FolderListing::State {
  HANDLE search = INVALID_HANDLE_VALUE;
  fs::path folder;
  WIN32_FIND_DATAW pending{};
  bool has_pending = false;
  ~State() {
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
};

FolderListing::FolderListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;
FolderListing::~FolderListing() = default;

Result<std::optional<FolderEntryName>> FolderListing::next_name() {
  for (;;) {
    if (!state_->has_pending) {
      if (state_->search == INVALID_HANDLE_VALUE) return std::optional<FolderEntryName>{};
      if (!FindNextFileW(state_->search, &state_->pending)) {
        DWORD code = GetLastError();
        FindClose(std::exchange(state_->search, INVALID_HANDLE_VALUE));
        if (code == ERROR_NO_MORE_FILES) return std::optional<FolderEntryName>{};
        return fail_code(code);
      }
    }
    state_->has_pending = false;
    const WIN32_FIND_DATAW& data = state_->pending;
    if (is_dot_or_dot_dot(data.cFileName)) continue;
    return std::optional<FolderEntryName>{
        FolderEntryName{fs::path(std::wstring(data.cFileName)), type_of(data.dwFileAttributes, data.dwReserved0)}};
  }
}

Result<std::optional<FolderEntry>> FolderListing::next() {
  auto named = PARVELA_TRY(next_name());
  if (!named) return std::optional<FolderEntry>{};
  fs::path path = state_->folder / named->name;
  return std::optional<FolderEntry>{FolderEntry{std::move(named->name), std::move(path), named->type}};
}

Result<void> make_folder_tree(const fs::path& path) {
  if (path.empty()) return {};
  std::wstring target = system_path(path);
  if (CreateDirectoryW(target.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      PARVELA_TRY(make_folder_tree(parent));
      if (CreateDirectoryW(target.c_str(), nullptr)) return {};
      code = GetLastError();
    }
  }
  if (is_existing_folder(path)) return {};
  return fail_code(code);
}

Result<PathMetadata> path_metadata(const fs::path& path) {
  if (path.empty()) return fail_code(ERROR_PATH_NOT_FOUND);
  Handle h = win::open_for_attributes(path, false);
  if (!h) return fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return fail_last();
  bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return PathMetadata{folder, !folder && !(info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE),
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

bool is_existing_folder(const fs::path& path) {
  auto metadata = path_metadata(path);
  return metadata && metadata->is_folder;
}

Result<EntryType> path_own_type(const fs::path& path) {
  auto own = PARVELA_TRY(own_attributes(path));
  return type_of(own.attributes, own.reparse_tag);
}

Result<FolderListing> list_folder(const fs::path& folder) {
  auto state = std::make_unique<FolderListing::State>();
  state->folder = folder;
  state->search = FindFirstFileExW(search_pattern(folder).c_str(), FindExInfoBasic, &state->pending,
                                   FindExSearchNameMatch, nullptr, 0);
  if (state->search == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // An empty drive root has not even "." and "..": that is an empty listing, not a failure.
    if (code != ERROR_FILE_NOT_FOUND || !is_existing_folder(folder)) return fail_code(code);
  } else {
    state->has_pending = true;
  }
  return FolderListing(std::move(state));
}

// Holds the temporary just made at `path`; nullopt when a sweeper took it for abandoned first
// (it is gone, going, or open for its removal): then another name will do.
static std::optional<TemporaryHold> hold_temporary(const fs::path& path, const std::wstring& mark) {
  Handle h(CreateFileW(system_path(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::nullopt;
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(h.get(), FileStandardInfo, &info, sizeof info) || info.DeletePending)
    return std::nullopt;
  return TemporaryHold(std::make_unique<TemporaryHold::State>(TemporaryHold::State{std::move(h), mark}));
}

Result<TemporaryCopy> copy_to_temporary(const fs::path& source, const fs::path& folder,
                                        const CopyRules& rules) {
  const bool tree = is_existing_folder(source);
  const DWORD source_attributes = GetFileAttributesW(system_path(source).c_str());
  const FileIdentity destination = PARVELA_TRY(file_identity(folder));
  // What the deletion after a move may remove: the source itself (a link as the link) and, for a
  // folder, what the copy takes from it. A lone file is held meanwhile with writers shut out.
  CopiedEntries copied;
  std::optional<OpenEntry> source_entry;
  bool emptied = false;
  if (rules.source_deleted_after) {
    source_entry = PARVELA_TRY(open_entry(source, FILE_READ_ATTRIBUTES | (tree ? 0 : GENERIC_READ),
                                          tree ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ));
    record(copied, *source_entry);
    emptied = source_entry->is_folder();
    if (tree) source_entry.reset();
  }
  // Before the copy is placed: the source must still be what was copied, or the copy in place
  // would not be all of it.
  auto unchanged = [&]() -> Result<void> {
    if (!rules.source_deleted_after) return {};
    source_entry.reset();
    copied.seal();
    return walk_copied(source, copied, false);
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = temporary_name();
    fs::path temporary = folder / name;
    const std::wstring temporary_path = system_path(temporary);
    // Marked before it exists, so that no temporary of ours is ever without its mark; a folder
    // whose identity cannot be read gets an unmarked one, which no sweep will ever take.
    std::wstring mark = win::temporary_mark(folder, name).value_or(std::wstring());
    if (!mark.empty() && (win::has_mark(mark) || !win::set_mark(mark))) {
      if (win::has_mark(mark)) continue;
      mark.clear();
    }
    auto unmarked = [&](auto result) {
      if (!mark.empty()) win::drop_mark(mark);
      return result;
    };
    if (!tree) {
      bool taken = false;
      auto made = copy_file_to_new_name(source, temporary, true, &taken);
      if (made) {
        hide_temporary(temporary_path, source_attributes);
        auto hold = hold_temporary(temporary, mark);
        if (!hold) continue;
        if (auto same = unchanged(); !same) {
          (void)delete_file_clearing_read_only(temporary_path);
          return unmarked(fail(std::move(same).error()));
        }
        return TemporaryCopy{temporary, std::move(*hold), std::move(copied)};
      }
      if (taken) {
        (void)unmarked(0);
        continue;
      }
      return unmarked(fail(std::move(made).error()));
    }
    if (!CreateDirectoryW(temporary_path.c_str(), nullptr)) {
      DWORD code = unmarked(GetLastError());
      if (code == ERROR_ALREADY_EXISTS) continue;
      return fail_code(code);
    }
    auto hold = hold_temporary(temporary, mark);
    if (!hold) continue;
    auto identity = file_identity(temporary);
    if (!identity) {
      remove_own_tree(temporary);
      return unmarked(fail(std::move(identity).error()));
    }
    // Hidden while it fills, and again once the folder's own attributes were copied.
    SetFileAttributesW(temporary_path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    // No flush of a whole volume here: each file is flushed as it is written.
    auto made =
        copy_tree_into(source, temporary, true, {destination, *identity}, emptied ? &copied : nullptr);
    if (made) made = unchanged();
    if (made) {
      hide_temporary(temporary_path, source_attributes);
      return TemporaryCopy{temporary, std::move(*hold), std::move(copied)};
    }
    hold.reset();
    remove_own_tree(temporary);
    return unmarked(fail(std::move(made).error()));
  }
  return fail_code(ERROR_FILE_EXISTS);
}

bool is_own_temporary(const fs::path& path) {
  const fs::path name = path.filename();
  if (!is_temporary_name(name)) return false;
  auto own = own_attributes(path);
  if (!own || (own->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  auto mark = win::temporary_mark(folder_of(path), name.native());
  return mark && win::has_mark(*mark);
}

// A temporary is abandoned when it is marked as ours and can be opened exclusively: its writer's
// hold is gone. A file is deleted through that very handle, so no writer can come between; a
// folder is emptied and removed after it (a writer never picks a name that exists). Links are
// never ours. No notes are made here: renames never replace.
SweptTemporary remove_dead_temporary(const fs::path& path) {
  SweptTemporary swept;
  const fs::path name = path.filename();
  if (!is_temporary_name(name)) return swept;
  auto mark = win::temporary_mark(folder_of(path), name.native());
  if (!mark || !win::has_mark(*mark)) return swept;
  const bool copy = name.native().ends_with(L".part");
  Handle h(CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h) return swept;  // held by a live writer, or gone
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)) return swept;
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return swept;
  if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!copy) return swept;
    h.reset();
    remove_own_tree(path);
    swept.removed = !path_own_type(path);
  } else {
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
      basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    swept.removed = SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition);
  }
  if (swept.removed) win::drop_mark(*mark);
  return swept;
}

// Volumes mounted in a folder are reparse points, which every operation here takes as links, so
// no folder is a mount point to refuse.
Result<bool> is_mount_point(const fs::path&) { return false; }

Result<bool> rename_path(const fs::path& from, const fs::path& to) {
  const std::wstring source = system_path(from), target = system_path(to);
  if (MoveFileExW(source.c_str(), target.c_str(), 0)) {
    show_placed_temporary(source, target);
    return true;
  }
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return fail_code(code);
}

// NTFS logs changes to a folder's names itself, and a folder handle cannot be flushed.
Result<void> flush_folder(const fs::path& folder) {
  if (!is_existing_folder(folder)) return fail_last();
  return {};
}

Result<void> delete_one_file(const fs::path& path) {
  auto own = PARVELA_TRY(own_attributes(path));
  std::wstring target = system_path(path);
  // A folder link (junction or directory symbolic link) is removed as itself.
  if ((own.attributes & FILE_ATTRIBUTE_DIRECTORY) && win::is_link(own.attributes, own.reparse_tag))
    return remove_directory_clearing_read_only(target);
  if (own.attributes & FILE_ATTRIBUTE_DIRECTORY) return fail_code(ERROR_DIRECTORY_NOT_SUPPORTED);
  return delete_file_clearing_read_only(target);
}

Result<void> delete_folder_tree(const fs::path& path) {
  std::wstring target = system_path(path);
  PARVELA_TRY(remove_folder_content(target));
  return remove_directory_clearing_read_only(target);
}

Result<void> delete_copied_source(const fs::path& source, const CopiedEntries& copied) {
  return walk_copied(source, copied, true);
}

Result<FileIdentity> file_identity(const fs::path& path) {
  Handle h = win::open_for_attributes(path, false);
  if (!h) return fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return fail_last();
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<bool> same_file(const fs::path& a, const fs::path& b) {
  auto first = PARVELA_TRY(file_identity(a));
  auto second = PARVELA_TRY(file_identity(b));
  return first == second;
}

Result<bool> lies_within(const fs::path& place, const fs::path& folder) {
  // Windows has no way up from a handle but spelled paths, which do not always name what they
  // came from; so the folder's tree is searched for the place's identity instead.
  return tree_holds(folder, PARVELA_TRY(file_identity(place)), true);
}

std::string path_to_text_lossy(const fs::path& path) { return win::narrow(path.native()); }

std::optional<std::string> path_to_text_exact(const fs::path& path) {
  return win::narrow_exact(path.native());
}

fs::path path_from_text(std::string_view text) { return fs::path(win::widen(text)); }

}  // namespace parvela
