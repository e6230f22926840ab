#pragma once
// Temporaries that tell a live writer from a dead one. The writer holds an flock on its temporary
// from before anyone could prove the name abandoned until the temporary is renamed away or
// removed; the lock goes with the writer's last descriptor, so a killed or crashed writer leaves
// a temporary whose lock anyone can take. Other processes, another running copy of the program
// included, remove only such abandoned ones.
//
// A name alone proves nothing (a user may call a file anything), so every temporary also carries
// a mark from the moment it is created: the extended attribute "user.parvela.temporary" holding
// the temporary's own name. Only a marked file or folder whose mark names it is ever taken for a
// temporary; on a file system that keeps no such attributes nothing is, and a temporary left
// there by a killed writer stays as it is.
#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/posix/unique_fd.h"
#include "platform/result.h"

namespace parvela::posix {

enum class TemporaryKind { file, folder };

// The extended attribute that marks a temporary; copies never take it over from a source.
inline constexpr const char* temporary_mark = "user.parvela.temporary";

// Both take `path` relative to the folder open as `dir_fd` (AT_FDCWD: the path as given).

// Creates `path` exclusively, a file open for writing or a folder, with `mode`, marked and locked
// before a sweep can see it unmarked (a file is made unnamed and linked in; a folder is named by
// a held note until it is marked). Gives the locked descriptor, or nullopt when the name is taken
// (it exists, or a sweeper removed it before the lock was ours: then try another name). On a failed create, `error` (when given) gets
// the system's code, for a caller that takes another road by it.
Result<std::optional<UniqueFd>> create_held_temporary(const std::filesystem::path& path,
                                                      TemporaryKind kind, mode_t mode,
                                                      int dir_fd = AT_FDCWD, int* error = nullptr);

// True when the object open as `fd` carries the mark of the temporary called `name`.
bool carries_mark(int fd, const std::filesystem::path& name);

// True when `path` itself (links not followed) is a file or folder of this user (of any user for
// root, whose copies take their source's owner before they are placed) that carries the mark of a
// temporary of its name: one of ours, its writer alive or not.
bool is_marked_temporary(const std::filesystem::path& path);

// Takes the mark off the temporary open as `fd` once it stands under its final name, so that the
// user's file carries nothing of ours. Best effort: a mark left behind names a name the file no
// longer has, so it proves nothing.
void drop_mark(int fd);

// Removes the temporary at `path` when its writer is gone: a marked file or folder (not a link) of
// this user (any user for root) that nobody holds locked. `remove` runs while the lock is ours, so no writer can take the
// name meanwhile; it gets an open descriptor of the temporary. True when removed; false when the
// writer is alive or `path` is not provably such a temporary.
using TemporaryRemover =
    std::function<Result<void>(const std::filesystem::path&, TemporaryKind, int fd)>;
Result<bool> remove_if_abandoned(const std::filesystem::path& path, const TemporaryRemover& remove,
                                 int dir_fd = AT_FDCWD);

}  // namespace parvela::posix
