#pragma once
// The system's file and folder pickers on Windows (the common item dialog). The GTK shell has
// pickers of its own, so this facility exists in the Windows build only.
#ifdef _WIN32
#include <filesystem>
#include <optional>
#include <string>

namespace parvela {

// Modal, without an owner window, with this title and nothing else set; the file picker offers
// the single type "All Files" ("*.*"). No path on cancel, on any failure, and for a choice that
// has no file-system path.
std::optional<std::filesystem::path> pick_file_dialog(const std::string& title);
std::optional<std::filesystem::path> pick_folder_dialog(const std::string& title);

}  // namespace parvela
#endif
