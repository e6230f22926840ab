#pragma once
// The user's folders the command set needs. Each is looked up afresh on every call (the user may
// move them while the program runs); one that cannot be located fails with "unknown path".
#include <filesystem>

#include "platform/result.h"

namespace parvela {

// The text of every lookup failure.
inline constexpr const char* unknown_path_text = "unknown path";

// Roaming application data: the configuration folder lives below it.
Result<std::filesystem::path> roaming_app_data_folder();

// The user's Documents folder; fails when the system names none.
Result<std::filesystem::path> documents_folder();

// The user's Desktop folder; fails when the system names none.
Result<std::filesystem::path> desktop_folder();

// The user's profile (home) folder.
Result<std::filesystem::path> profile_folder();

}  // namespace parvela
