#pragma once
// What the Win32 layer shares: UTF-8 outside and UTF-16 inside, the system's error texts, long-path
// forms and an owning HANDLE.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace parvela::win {

// UTF-8 text to UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// UTF-16 to UTF-8, or nullopt when the text holds an unpaired surrogate.
std::optional<std::string> narrow_exact(std::wstring_view text);

// "{message} (os error {code})" for a Win32 error code.
std::string error_text(DWORD code);
inline Failure fail_code(DWORD code) { return fail(error_text(code)); }
inline Failure fail_last() { return fail_code(GetLastError()); }

// The form a path is handed to the system in: made absolute (a relative path from the current
// folder of its drive), "." and ".." resolved, every name kept exactly as given (trailing spaces
// and dots included), then prefixed "\\?\" so that paths longer than MAX_PATH work and no name is
// trimmed. Device paths pass unchanged.
std::wstring system_path(const std::filesystem::path& path);

// A name-surrogate reparse point is a link (symbolic link, junction): never followed or descended
// into by our own walks. Other reparse points (cloud placeholders, deduplicated files) are what
// their attributes say.
inline bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_) CloseHandle(std::exchange(h_, nullptr));
  }

 private:
  HANDLE h_ = nullptr;
};

// Opens a path for its attributes only, following links, or (own = true) the path itself.
Handle open_for_attributes(const std::filesystem::path& path, bool own, DWORD extra_access = 0,
                           DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

}  // namespace parvela::win
