// Program starts with CreateProcessW: CREATE_NO_WINDOW and nothing else, no handles inherited,
// both handles of the child closed at once. The program is looked up in the system folder, the
// Windows folder and then PATH, never in the current folder, so a file planted in the working
// folder cannot stand in for explorer.exe.
#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/win_util.h"

namespace parvela {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds white
// space or a quote (or is empty), with backslashes doubled where they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring folder_from(UINT (*get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = get(buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

bool is_regular_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Full path of a bare program name, or empty.
std::wstring find_program(const std::wstring& name) {
  std::vector<std::wstring> folders = {folder_from(GetSystemDirectoryW), folder_from(GetWindowsDirectoryW)};
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), size);
    value.resize(n < size ? n : 0);
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(L';', start);
      if (end == std::wstring::npos) end = value.size();
      std::wstring folder = value.substr(start, end - start);
      if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
        folder = folder.substr(1, folder.size() - 2);
      // Relative entries would name the current folder again.
      if (!folder.empty() && std::filesystem::path(folder).is_absolute()) folders.push_back(folder);
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    std::wstring candidate = folder;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    if (is_regular_file(candidate)) return candidate;
  }
  return {};
}

}  // namespace

Result<void> start_detached_process(const ProgramStart& start) {
  std::wstring program = win::widen(start.program);
  // A bare name only: anything with a folder in it is not looked up.
  if (program.empty() || program.find_first_of(L"\\/:") != std::wstring::npos)
    return win::fail_code(ERROR_FILE_NOT_FOUND);
  std::wstring full = find_program(program);
  if (full.empty()) return win::fail_code(ERROR_FILE_NOT_FOUND);

  std::wstring line;
  append_quoted(line, program);
  for (const auto& argument : start.arguments) {
    line += L' ';
    append_quoted(line, win::widen(argument));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(full.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info))
    return win::fail_last();
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace parvela
