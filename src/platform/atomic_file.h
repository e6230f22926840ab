#pragma once
// Whole-file replacement that never leaves a mix of old and new content under the file's name.
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace parvela {

// Writes the bytes to a new temporary file beside `file`, flushes it, puts it in the file's place
// in one rename and flushes the folder. A failure removes the temporary and leaves the old file
// as it was; the text is the system's description of the failed call. An existing file that we
// may not write is refused, as writing it in place would be. Temporaries that an earlier,
// interrupted replacement of the same file left behind are removed first.
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// Whether a name in the file's folder is one of replace_file_atomically's temporaries for it.
bool is_replacement_temporary(std::string_view file_name, std::string_view name);

}  // namespace parvela
