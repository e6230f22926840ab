/*
 * Converts text between the UTF-8 used outside the Win32 layer and the UTF-16 the system takes,
 * turns Win32 error codes into readable messages, and rewrites paths into the absolute "\\?\" form
 * before opening them. widen checks or repairs its input first and then decodes it by hand. narrow
 * and narrow_exact share one UTF-16 walk that reports unpaired surrogates and hands each code
 * point to one UTF-8 encoder. system_path takes only the current folder or drive from the system
 * and resolves the rest itself, and open_for_attributes passes every path through it.
 */
#include "platform/windows/win_util.h"

#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace parvela::win {

namespace {

// Encodes one code point as one to four UTF-8 bytes, chosen by its range. The lead byte's high
// bits give the length and each continuation byte carries six bits. Example: U+00E9 is below
// 0x800, so it becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Walks UTF-16 code points; an unpaired surrogate is reported as such.
template <class Visit>
bool each_code_point(std::wstring_view text, Visit visit) {
  bool all_paired = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<char16_t>(text[i]);
    // A high surrogate combines only when another unit follows and that unit is a low surrogate;
    // otherwise it falls through to the lone-surrogate case below.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        visit(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a high surrogate with no low one after it and by any low surrogate standing
    // alone. The walk goes on with U+FFFD, so narrow still yields text while the false result lets
    // narrow_exact refuse.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      all_paired = false;
      visit(U'\uFFFD');
      continue;
    }
    visit(unit);
  }
  return all_paired;
}

}  // namespace

std::wstring widen(std::string_view text) {
  // MultiByteToWideChar would do, but its handling of bad input differs between systems.
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::wstring out;
  out.reserve(valid.size());
  // The decoder below trusts its input: the lead byte alone sets the length and continuation bytes
  // are not checked. That holds only because valid has passed is_valid_utf8 or come out of
  // utf8_lossy.
  for (std::size_t i = 0; i < valid.size();) {
    auto b = static_cast<std::uint8_t>(valid[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) {
      c = b, n = 1;
    } else if (b < 0xE0) {
      c = b & 0x1F, n = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F, n = 3;
    } else {
      c = b & 0x07, n = 4;
    }
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
    i += n;
    // Code points above the basic plane go out as a surrogate pair, the reverse of the combination
    // in each_code_point.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  // One byte per unit covers ASCII text exactly; longer output grows the string as needed.
  out.reserve(text.size());
  each_code_point(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::optional<std::string> narrow_exact(std::wstring_view text) {
  std::string out;
  // The walk always runs to the end of the text; on a lone surrogate the partly built string is
  // dropped.
  if (!each_code_point(text, [&](char32_t c) { append_utf8(out, c); })) return std::nullopt;
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast of &buffer; LocalFree releases it below. A zero
  // length means the system has no message for the code.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  // System messages end in a line break, which would otherwise sit before the appended code.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  std::string text = message.empty() ? "Unknown error" : narrow(message);
  // Example: code 5 gives the system's text followed by " (os error 5)"; a code with no message
  // gives "Unknown error" before the same suffix.
  return text + " (os error " + std::to_string(code) + ")";
}

namespace {

std::wstring full_path_by_the_system(const std::wstring& given) {
  // A first call with no buffer answers the size needed, counting the terminating null; a zero
  // answer means failure and the path is kept as given.
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return given;
  std::wstring full(size, L'\0');
  DWORD written = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  // A result not smaller than the buffer is a new required size, meaning the buffer proved too
  // small, so the given path is kept then too.
  if (written == 0 || written >= size) return given;
  full.resize(written);
  return full;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the root of an absolute path: "X:\" or "\\server\share"; 0 when not absolute.
std::size_t absolute_root_length(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && is_separator(path[2])) return 3;
  // Example: "\\srv\share\dir" gives 11, the length of "\\srv\share"; a path of only "\\srv"
  // counts whole as its root.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t server_end = path.find_first_of(L"\\/", 2);
    if (server_end == std::wstring::npos) return path.size();
    std::size_t share_end = path.find_first_of(L"\\/", server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end;
  }
  return 0;
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty()) return given;
  // Paths already in the "\\?\" or "\\.\" form are passed through untouched.
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  // Device names ("NUL") are the system's to resolve.
  if (std::wstring device = full_path_by_the_system(given); device.starts_with(L"\\\\.\\"))
    return device;

  // The system's rules would also drop the spaces and dots at the end of a name ("Docs ." would
  // become "Docs", another category's folder). So only the start of a relative path (the current
  // folder or drive) comes from them; "." and ".." are resolved here and every name is kept.
  std::wstring absolute = given;
  // Only a relative path takes its start from the system; an absolute one is split as given.
  if (absolute_root_length(given) == 0) {
    std::wstring start, rest;
    if (given.size() >= 2 && given[1] == L':') {  // "X:name", relative to X:'s current folder
      start = given.substr(0, 2);
      rest = given.substr(2);
    } else if (is_separator(given[0])) {  // "\name", on the current drive
      start = L"\\";
      rest = given.substr(1);
    } else {
      start = L".";
      rest = given;
    }
    // The added backslash may double one that already ends the start (as "C:\" does); the split
    // below drops the empty name this makes.
    absolute = full_path_by_the_system(start) + L"\\" + rest;
  }
  const std::size_t root_length = absolute_root_length(absolute);
  // When the system could not make the start absolute, it comes back unchanged and the given path
  // is returned as it stands.
  if (root_length == 0) return given;
  std::wstring root = absolute.substr(0, root_length);
  for (wchar_t& c : root)
    if (c == L'/') c = L'\\';
  std::vector<std::wstring> names;
  // at runs up to the size itself, so the last name, or the empty one after a trailing separator,
  // is still read.
  for (std::size_t at = root_length; at <= absolute.size();) {
    std::size_t end = absolute.find_first_of(L"\\/", at);
    if (end == std::wstring::npos) end = absolute.size();
    std::wstring name = absolute.substr(at, end - at);
    // ".." drops the previous name but never climbs above the root: "C:\a\..\..\b" becomes
    // "\\?\C:\b".
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(std::move(name));
    }
    at = end + 1;
  }
  std::wstring full = root;
  for (const std::wstring& name : names) {
    // A drive root already ends in a backslash and a share root does not, so a separator is added
    // only where it is missing.
    if (!full.empty() && full.back() != L'\\') full += L'\\';
    full += name;
  }
  // A trailing separator of the given path is kept, except when the result is just the root.
  if (!names.empty() && is_separator(given.back())) full += L'\\';
  // Network paths take the "\\?\UNC\" prefix in place of their two leading backslashes:
  // "\\srv\share\a" becomes "\\?\UNC\srv\share\a".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Handle open_for_attributes(const std::filesystem::path& path, bool own, DWORD extra_access, DWORD share) {
  // Backup semantics is what lets CreateFileW open a folder; opening the reparse point opens the
  // link itself instead of its target.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return Handle(CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES | extra_access, share,
                            nullptr, OPEN_EXISTING, flags, nullptr));
}

}  // namespace parvela::win
