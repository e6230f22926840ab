#pragma once
// Linux stand-ins for the three Windows programs the launch rules start (explorer.exe,
// rundll32.exe url.dll,FileProtocolHandler, control.exe). The command code keeps the Windows
// rules; only this layer knows what runs here instead. Table: docs/linux-stand-ins.md.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace parvela::posix {

// What runs instead of a start.
struct StandIn {
  std::vector<std::string> command;  // argv; argv[0] the bare program name
  std::string file;                  // argv[0] found on PATH
  std::string startup_id;            // for the started program's environment; may be empty
};

// The stand-in for a start, checked against this desktop before anything runs: the program is
// found on PATH, a folder exists and some application opens folders, an address has an
// application for its scheme. Fails with a text that says what is missing. The startup id is
// asked for last, once every check has passed. Programs without a stand-in run as named.
Result<StandIn> stand_in_for(const ProgramStart& start);

// "file://" address of an absolute path, every byte but the unreserved ones and "/" escaped.
std::string file_uri(std::string_view absolute_path);

// Full path of a bare program name found on PATH (empty entries skipped), or empty.
std::string find_on_path(std::string_view program);

}  // namespace parvela::posix
