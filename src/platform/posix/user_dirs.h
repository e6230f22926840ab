#pragma once
// The folders that user-dirs.dirs names (XDG_DOCUMENTS_DIR, XDG_DOWNLOAD_DIR, ...), read afresh
// on every call. Shared by the known folders and the shell-location stand-ins.
#include <filesystem>
#include <optional>
#include <string_view>

namespace parvela::posix {

// The folder assigned to KEY (e.g. "XDG_DESKTOP_DIR"), or none when the file or the entry is
// missing or names no absolute folder.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key);

}  // namespace parvela::posix
