#pragma once
// The mark that tells the program's own temporaries from the user's files on Windows. NTFS could
// carry it in a named stream, but other file systems (and wine's) keep none, so it lives in the
// user's registry instead: one value under HKCU\Software\com.brissom.parvela\Temporaries per
// temporary, named by the identity of its folder (volume serial and file index, however the
// folder is spelt) and its own name. It is written before the temporary is created, so no
// temporary of ours is ever unmarked, and deleted once the temporary is put in place or removed.
#include <filesystem>
#include <optional>
#include <string>

namespace parvela::win {

// The value that marks the temporary `name` in `folder`; nullopt when the folder cannot be opened.
std::optional<std::wstring> temporary_mark(const std::filesystem::path& folder, const std::wstring& name);

// Each false when the registry refuses.
bool set_mark(const std::wstring& mark);
bool has_mark(const std::wstring& mark);
void drop_mark(const std::wstring& mark);

}  // namespace parvela::win
