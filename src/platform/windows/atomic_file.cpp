// Whole-file replacement on Win32: a new hidden file beside the old one (CREATE_NEW), written,
// flushed and shown, then renamed over the old one through its own handle (FileRenameInfo with
// ReplaceIfExists). A failure removes the temporary and leaves the old file as it was.
#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>
#include <string>

#include "platform/filesystem.h"
#include "platform/utf8.h"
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

Failure not_a_regular_file(const std::filesystem::path& path) {
  return fail("Not a regular file: " + path_to_text_lossy(path));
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
    if (GetFileType(probe.get()) != FILE_TYPE_DISK) return not_a_regular_file(file);
  } else if (DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) {
    return win::fail_code(code);
  }

  remove_stale_temporaries(folder, file_name);

  std::wstring temporary;
  win::Handle out;
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    temporary = folder + L"\\." + wide_name + L"." + random_tag() + std::wstring(temporary_suffix);
    // Hidden while it is a temporary: a leading dot hides nothing in Explorer. Held open without
    // sharing until it is renamed, so another running copy's sweep cannot delete it.
    out = win::Handle(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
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
  FILE_BASIC_INFO shown{};
  shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &shown, sizeof shown))
    return abandon(GetLastError());

  // Renamed through its own handle, which it holds until it stands under the file's name.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  if (!SetFileInformationByHandle(out.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
    return abandon(GetLastError());
  return {};
}

Result<std::string> read_regular_text_file(const std::filesystem::path& path) {
  win::Handle h(CreateFileW(win::system_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win::fail_last();
  // A pipe or device could keep the read waiting.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return not_a_regular_file(path);
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) return win::fail_last();
    if (got == 0) break;
    content.append(buffer, got);
  }
  if (!is_valid_utf8(content)) return fail("the content is not valid UTF-8");
  return content;
}

}  // namespace parvela
