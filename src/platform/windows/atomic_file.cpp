// Whole-file replacement on Win32: a new hidden file beside the old one (CREATE_NEW), written,
// flushed and shown, then renamed over the old one through its own handle (FileRenameInfo with
// ReplaceIfExists). A failure removes the temporary and leaves the old file as it was. The
// temporary is marked as ours and swept like every other (remove_dead_temporaries).
#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>
#include <string>

#include "platform/filesystem.h"
#include "platform/utf8.h"
#include "platform/windows/temporary_mark.h"
#include "platform/windows/win_util.h"

namespace parvela {

namespace {

Failure not_a_regular_file(const std::filesystem::path& path) {
  return fail("Not a regular file: " + path_to_text_lossy(path));
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path folder_path = file.parent_path();
  if (folder_path.empty()) folder_path = L".";
  const std::wstring folder = win::system_path(folder_path);
  const std::wstring wide_name = file.filename().native();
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

  remove_dead_temporaries(folder_path);

  std::wstring temporary;
  std::wstring mark;
  win::Handle out;
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    const std::wstring name = L"." + wide_name + L"." + win::widen(random_tag()) + L".tmp";
    temporary = folder + L"\\" + name;
    // Marked as ours before it exists (see temporary_mark.h); a mark that cannot be written leaves
    // a temporary that no sweep will take, which is all a kill could then cost.
    mark = win::temporary_mark(folder_path, name).value_or(std::wstring());
    if (!mark.empty() && win::has_mark(mark)) continue;
    if (!mark.empty() && !win::set_mark(mark)) mark.clear();
    // Hidden while it is a temporary: a leading dot hides nothing in Explorer. Held open without
    // sharing until it is renamed, so another running copy's sweep cannot delete it.
    out = win::Handle(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!out) {
      DWORD code = GetLastError();
      if (!mark.empty()) win::drop_mark(mark);
      if (code != ERROR_FILE_EXISTS) return win::fail_code(code);
    }
  }
  if (!out) return win::fail_code(ERROR_FILE_EXISTS);

  auto abandon = [&](DWORD code) {
    out.reset();
    DeleteFileW(temporary.c_str());
    if (!mark.empty()) win::drop_mark(mark);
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
  if (!mark.empty()) win::drop_mark(mark);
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
