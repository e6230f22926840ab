#pragma once
// Linux stand-ins for the three Windows programs the launch rules start (explorer.exe,
// rundll32.exe url.dll,FileProtocolHandler, control.exe). The command code keeps the Windows
// rules; only this layer knows what runs here instead. Table: docs/linux-stand-ins.md.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace parvela::posix {

// The command line that stands in for a start: argv[0] is a bare program name looked up on PATH.
// Programs without a stand-in run as named.
std::vector<std::string> stand_in_command(const ProgramStart& start);

// What a "shell:" location name (without the prefix, any case) opens: a folder or a URI.
std::string shell_location_target(std::string_view name);

// The settings program to start for control.exe and ms-settings: addresses.
std::string settings_program();

// "file://" address of an absolute path, every byte but the unreserved ones and "/" escaped.
std::string file_uri(std::string_view absolute_path);

// Full path of a bare program name found on PATH (empty entries skipped), or empty.
std::string find_on_path(std::string_view program);

}  // namespace parvela::posix
