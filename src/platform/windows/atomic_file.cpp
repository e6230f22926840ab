// Whole-file replacement on Win32: a new file beside the old one (CREATE_NEW), written and
// flushed, then moved over the old one in one MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH. A failure removes the temporary and leaves the old file as it was.
#include "platform/atomic_file.h"

#include <windows.h>

#include <random>
#include <string>

#include "platform/windows/win_util.h"

namespace parvela {

namespace {

constexpr std::wstring_view temporary_suffix = L".tmp";

std::wstring random_tag() {
  static constexpr wchar_t hex[] = L"0123456789abcdef";
  std::random_device device;
  std::wstring tag;
  for (int i = 0; i < 12; ++i) tag += hex[device() & 15];
  return tag;
}

void remove_stale_temporaries(const std::wstring& folder, const std::string& file_name) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    auto name = win::narrow_exact(data.cFileName);
    if (name && is_replacement_temporary(file_name, *name))
      DeleteFileW((folder + L"\\" + data.cFileName).c_str());
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

}  // namespace

bool is_replacement_temporary(std::string_view file_name, std::string_view name) {
  std::string prefix = "." + std::string(file_name) + ".";
  return name.size() > prefix.size() + temporary_suffix.size() && name.starts_with(prefix) &&
         name.ends_with(".tmp");
}

Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path folder_path = file.parent_path();
  if (folder_path.empty()) folder_path = L".";
  const std::wstring folder = win::system_path(folder_path);
  const std::wstring wide_name = file.filename().native();
  const std::string file_name = win::narrow(wide_name);
  const std::wstring target = folder + L"\\" + wide_name;

  // A file we may not write stays as it is, as it would if it were written in place.
  DWORD existing = GetFileAttributesW(target.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) return win::fail_code(ERROR_ACCESS_DENIED);
    if (existing & FILE_ATTRIBUTE_READONLY) return win::fail_code(ERROR_ACCESS_DENIED);
    win::Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe) return win::fail_last();
  } else if (DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) {
    return win::fail_code(code);
  }

  remove_stale_temporaries(folder, file_name);

  std::wstring temporary;
  win::Handle out;
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    temporary = folder + L"\\." + wide_name + L"." + random_tag() + std::wstring(temporary_suffix);
    out = win::Handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out && GetLastError() != ERROR_FILE_EXISTS) return win::fail_last();
  }
  if (!out) return win::fail_code(ERROR_FILE_EXISTS);

  auto abandon = [&](DWORD code) {
    out.reset();
    DeleteFileW(temporary.c_str());
    return win::fail_code(code);
  };
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(out.get(), bytes.data(), chunk, &written, nullptr)) return abandon(GetLastError());
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(out.get())) return abandon(GetLastError());
  out.reset();

  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    return win::fail_code(code);
  }
  return {};
}

}  // namespace parvela
