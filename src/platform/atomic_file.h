#pragma once
// The configuration file's whole-file read and its replacement, which never leaves a mix of old
// and new content under the file's name.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace parvela {

// Writes the bytes to a new temporary file beside `file`, flushes it, puts it in the file's place
// in one rename and flushes the folder. A failure removes the temporary and leaves the old file
// as it was; the text is the system's description of the failed call. Only a regular file is ever
// replaced (or one created where nothing is): anything else at the name, links followed, is
// refused with "Not a regular file: {path}", and an existing file that we may not write is
// refused, as writing it in place would be. The old file's mode is kept, and a mode that cannot
// be read fails the save rather than being guessed. A link to a writable file in a folder we may
// not write is written in place, as the plain write would have done.
//
// The temporary is ".{file name}.{12 hex}.tmp", marked as the program's own (is_own_temporary)
// and held while it exists; a save first sweeps the folder of temporaries that no one holds any
// more (remove_dead_temporaries), so two running copies never remove each other's, and nothing
// of the user's is removed for its name.
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// The whole content of a regular file (links followed), never waiting on a FIFO or device: what is
// not a regular file is refused with "Not a regular file: {path}", a folder with the system's
// "Is a directory". Fails, too, when the content is not valid UTF-8.
Result<std::string> read_regular_text_file(const std::filesystem::path& path);

}  // namespace parvela
