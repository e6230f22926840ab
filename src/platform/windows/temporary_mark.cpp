/*
 * Builds a registry value name from a folder's volume serial and file index plus a temporary's
 * name, then sets, tests or deletes that value under one key in HKCU. The mark string comes from
 * temporary_mark; set_mark creates the key when missing, while has_mark and drop_mark only open
 * it, so without the key they report false or do nothing.
 */
#include "platform/windows/temporary_mark.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/win_util.h"

namespace parvela::win {

namespace {

constexpr const wchar_t* marks_key = L"Software\\com.brissom.parvela\\Temporaries";

// Returns nullptr on any failure; a caller that gets a key must close it with RegCloseKey.
HKEY open_marks(bool create) {
  HKEY key = nullptr;
  LSTATUS status = create ? RegCreateKeyExW(HKEY_CURRENT_USER, marks_key, 0, nullptr, 0,
                                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr)
                          : RegOpenKeyExW(HKEY_CURRENT_USER, marks_key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  return status == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

std::optional<std::wstring> temporary_mark(const std::filesystem::path& folder, const std::wstring& name) {
  Handle h = open_for_attributes(folder, false);
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  wchar_t identity[40];
  // Serial 0x1a2b with index 0:0x55 gives "00001a2b-0000000000000055\", 26 characters, within the
  // 40 held.
  std::swprintf(identity, 40, L"%08lx-%08lx%08lx\\", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
  return identity + name;
}

bool set_mark(const std::wstring& mark) {
  HKEY key = open_marks(true);
  if (!key) return false;
  const DWORD one = 1;
  LSTATUS status = RegSetValueExW(key, mark.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool has_mark(const std::wstring& mark) {
  HKEY key = open_marks(false);
  if (!key) return false;
  // Only existence counts; the value's type and data are not read.
  LSTATUS status = RegQueryValueExW(key, mark.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void drop_mark(const std::wstring& mark) {
  HKEY key = open_marks(false);
  if (!key) return;
  RegDeleteValueW(key, mark.c_str());
  RegCloseKey(key);
}

}  // namespace parvela::win
