// The user's known folders from the shell, looked up on every call with no flags and no access
// token. A folder the shell cannot give (not set, or redirected to a place that does not exist)
// is "unknown path".
#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace parvela {
namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &found);
  if (FAILED(hr) || found == nullptr || *found == L'\0') {
    CoTaskMemFree(found);
    return fail(unknown_path_text);
  }
  std::filesystem::path path(found);
  CoTaskMemFree(found);
  return path;
}

}  // namespace

Result<std::filesystem::path> roaming_app_data_folder() { return known_folder(FOLDERID_RoamingAppData); }

Result<std::filesystem::path> documents_folder() { return known_folder(FOLDERID_Documents); }

Result<std::filesystem::path> desktop_folder() { return known_folder(FOLDERID_Desktop); }

Result<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

}  // namespace parvela
