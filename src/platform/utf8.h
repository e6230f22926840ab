#pragma once
// UTF-8 checks for names and file contents that come from the file system as bytes.
#include <string>
#include <string_view>

namespace parvela {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace parvela
