#pragma once
// Linux stand-ins for the three Windows programs the launch rules start (explorer.exe,
// rundll32.exe url.dll,FileProtocolHandler, control.exe). The command code keeps the Windows
// rules; only this layer knows what runs here instead. Table: docs/linux-stand-ins.md.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace parvela::posix {

// Starts what runs here instead of a start, checked against this desktop before anything runs:
// a folder, file or place opens in the application GIO finds for it by its content type (or an
// address by its scheme), and exactly that application is started, through GIO; the settings
// program, the reveal call and programs without a stand-in run as programs found on PATH. Fails
// with a text that says what is missing, or with the description of the failed start. The
// startup id is asked for last, once every check has passed.
Result<void> start_stand_in(const ProgramStart& start);

// Runs COMMAND (argv[0] found on PATH as FILE) detached, with the startup id in its environment
// (process.cpp).
Result<void> run_detached(const std::vector<std::string>& command, const std::string& file,
                          const std::string& startup_id);

// "file://" address of an absolute path, every byte but the unreserved ones and "/" escaped.
std::string file_uri(std::string_view absolute_path);

// Full path of a bare program name found on PATH (empty entries skipped), or empty.
std::string find_on_path(std::string_view program);

}  // namespace parvela::posix
